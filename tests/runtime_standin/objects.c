/* The stand-in's objects and the value functions of the runtime's C interface. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

/* Objects exported as data, as the runtime exports them. */
EXPORT Object _Py_NoneStruct = {.refs = 1L << 30, .kind = KIND_NONE};
/* The very large count keeps any number of releases from bringing it to zero and freeing a static
   object. */
EXPORT Object PyLong_Type = {.refs = 1L << 30, .kind = KIND_TYPE, .text = "int"};

/* Defines a static type object named standin_<name> whose text is the bare name; of these, only
   SystemExit is exported, through PyExc_SystemExit. */
#define EXCEPTION_TYPE(name) \
  Object standin_##name = {.refs = 1L << 30, .kind = KIND_TYPE, .text = #name}
EXCEPTION_TYPE(SystemExit);
EXCEPTION_TYPE(KeyboardInterrupt);
EXCEPTION_TYPE(ModuleNotFoundError);
EXCEPTION_TYPE(AttributeError);
EXCEPTION_TYPE(FileNotFoundError);
EXCEPTION_TYPE(OSError);
EXCEPTION_TYPE(TypeError);
EXCEPTION_TYPE(NotImplementedError);
EXPORT Object* PyExc_SystemExit = &standin_SystemExit;

static Object true_object = {.refs = 1L << 30, .kind = KIND_BOOL, .number = 1};
static Object false_object = {.refs = 1L << 30, .kind = KIND_BOOL};

/* Copies exactly size bytes and adds a terminator, so the source needs no terminator of its own
   and may hold zero bytes. */
static char* copy_text(const char* text, size_t size) {
  char* copy = malloc(size + 1);
  memcpy(copy, text, size);
  copy[size] = '\0';
  return copy;
}

/* calloc zeroes every field, so counts, capacity and all pointers start empty. The one reference
   belongs to the caller. */
Object* new_object(Kind kind) {
  Object* object = calloc(1, sizeof(Object));
  object->refs = 1;
  object->kind = kind;
  return object;
}

/* count keeps the byte size, which text_of and PyUnicode_AsUTF8AndSize use instead of strlen. */
Object* new_text(const char* utf8, size_t size) {
  Object* object = new_object(KIND_STR);
  object->text = copy_text(utf8, size);
  object->count = (Py_ssize_t)size;
  return object;
}

Object* new_text_z(const char* utf8) { return new_text(utf8, strlen(utf8)); }

Object* new_int(long value) {
  Object* object = new_object(KIND_INT);
  object->number = value;
  return object;
}

Object* new_named(const char* name, const char* file) {
  Object* object = new_object(KIND_NAMED);
  object->text = copy_text(name, strlen(name));
  if (file != NULL) object->file = copy_text(file, strlen(file));
  return object;
}

Object* none_object(void) { return &_Py_NoneStruct; }

/* Returns a borrowed pointer with no new reference; PyBool_FromLong is the one that adds it. */
Object* bool_object(int value) { return value ? &true_object : &false_object; }

/* Does nothing while a slot is free. Otherwise capacity becomes twice plus four, 0 to 4 to 12 to
   28. A dict's key array grows in step with its items. */
static void grow(Object* container) {
  if (container->count < container->capacity) return;
  container->capacity = container->capacity * 2 + 4;
  container->items = realloc(container->items, sizeof(Object*) * (size_t)container->capacity);
  if (container->kind == KIND_DICT)
    container->keys = realloc(container->keys, sizeof(char*) * (size_t)container->capacity);
}

int list_add(Object* list, Py_ssize_t index, Object* item) {
  grow(list);
  /* Clamps the index into 0..count. With count 3, index 7 appends at 3 and -2 inserts at 0.
     memmove then shifts the tail one slot right. No reference is taken here; callers add it. */
  if (index < 0) index = 0;
  if (index > list->count) index = list->count;
  memmove(list->items + index + 1, list->items + index,
          sizeof(Object*) * (size_t)(list->count - index));
  list->items[index] = item;
  list->count++;
  return 0;
}

/* Linear search by key; returns a borrowed pointer, or NULL when the key is absent. */
Object* dict_get(Object* dict, const char* key) {
  for (Py_ssize_t i = 0; i < dict->count; ++i)
    if (strcmp(dict->keys[i], key) == 0) return dict->items[i];
  return NULL;
}

/* Ignores NULL and returns while references remain. At zero it releases a container's items, frees
   a dict's keys, releases type and code, then frees every buffer. */
void release(Object* object) {
  if (object == NULL || --object->refs > 0) return;
  if (object->kind == KIND_TUPLE || object->kind == KIND_LIST || object->kind == KIND_DICT) {
    for (Py_ssize_t i = 0; i < object->count; ++i) {
      release(object->items[i]);
      if (object->kind == KIND_DICT) free(object->keys[i]);
    }
  }
  release(object->type);
  release(object->code);
  free(object->items);
  free(object->keys);
  free(object->text);
  free(object->file);
  free(object->label);
  free(object);
}

/* Returns a malloc'd string the caller frees. Int 42 gives "42", the int type gives "<class
   'int'>", and other kinds give "<text>" or "<object>". */
char* text_of(Object* object) {
  /* 64 bytes hold any long in decimal. */
  char buffer[64];
  switch (object->kind) {
    case KIND_NONE:
      return copy_text("None", 4);
    case KIND_BOOL:
      return copy_text(object->number ? "True" : "False", object->number ? 4 : 5);
    case KIND_INT:
      snprintf(buffer, sizeof buffer, "%ld", object->number);
      return copy_text(buffer, strlen(buffer));
    case KIND_STR:
      return copy_text(object->text, (size_t)object->count);
    case KIND_EXCEPTION:
      return copy_text(object->text, strlen(object->text));
    case KIND_TYPE: {
      char* inner = joined("<class '", object->text);
      char* whole = joined(inner, "'>");
      free(inner);
      return whole;
    }
    default: {
      char* inner = joined("<", object->text ? object->text : "object");
      char* whole = joined(inner, ">");
      free(inner);
      return whole;
    }
  }
}

/* Only strings differ from text_of: they are wrapped in single quotes without escaping, so ab
   becomes 'ab'. */
char* repr_of(Object* object) {
  if (object->kind != KIND_STR) return text_of(object);
  char* inner = joined("'", object->text);
  char* whole = joined(inner, "'");
  free(inner);
  return whole;
}

/* The value functions. */

EXPORT void Py_IncRef(Object* object) {
  if (object != NULL) object->refs++;
}

EXPORT void Py_DecRef(Object* object) { release(object); }

EXPORT Object* PyUnicode_FromStringAndSize(const char* utf8, Py_ssize_t size) {
  return new_text(utf8, (size_t)size);
}

/* The pointer is the object's own buffer and is valid while the object lives. A non-string sets a
   TypeError and returns NULL. */
EXPORT const char* PyUnicode_AsUTF8AndSize(Object* object, Py_ssize_t* size) {
  if (object->kind != KIND_STR) return raise_error(&standin_TypeError, "bad argument type");
  if (size != NULL) *size = object->count;
  return object->text;
}

EXPORT Object* PyLong_FromLong(long value) { return new_int(value); }

/* Bools count as integers. The error result is -1 with an error pending, so callers must check
   PyErr_Occurred to tell it from a real -1. */
EXPORT long PyLong_AsLong(Object* object) {
  if (object->kind != KIND_INT && object->kind != KIND_BOOL) {
    raise_error(&standin_TypeError, "an integer is required");
    return -1;
  }
  return object->number;
}

EXPORT Object* PyBool_FromLong(long value) {
  Object* result = bool_object(value != 0);
  /* The caller gets a new reference to the shared static object. */
  result->refs++;
  return result;
}

/* All size slots start NULL; release skips them, since it ignores NULL. */
EXPORT Object* PyTuple_New(Py_ssize_t size) {
  Object* tuple = new_object(KIND_TUPLE);
  tuple->capacity = size;
  tuple->count = size;
  tuple->items = calloc((size_t)size + 1, sizeof(Object*));
  return tuple;
}

/* The item is consumed either way: stored on success, released on error. Any item already in the
   slot is released. */
EXPORT int PyTuple_SetItem(Object* tuple, Py_ssize_t index, Object* item) {
  if (tuple->kind != KIND_TUPLE || index < 0 || index >= tuple->count) {
    release(item);
    raise_error(&standin_TypeError, "tuple index out of range");
    return -1;
  }
  release(tuple->items[index]);
  tuple->items[index] = item; /* stolen */
  return 0;
}

/* Only size 0 is supported; any other size sets NotImplementedError and returns NULL. */
EXPORT Object* PyList_New(Py_ssize_t size) {
  if (size != 0) return raise_error(&standin_NotImplementedError, "only empty lists are made");
  return new_object(KIND_LIST);
}

/* Takes its own reference, unlike PyTuple_SetItem, so the caller keeps its reference. */
EXPORT int PyList_Append(Object* list, Object* item) {
  item->refs++;
  return list_add(list, list->count, item);
}

EXPORT int PyList_Insert(Object* list, Py_ssize_t index, Object* item) {
  item->refs++;
  return list_add(list, index, item);
}

EXPORT Object* PyDict_New(void) { return new_object(KIND_DICT); }

EXPORT int PyDict_SetItemString(Object* dict, const char* key, Object* value) {
  /* The count rises before the lookup, so setting the same value again under its key releases the
     old reference without freeing the object. The key is copied, so the caller keeps its own
     string. */
  value->refs++;
  for (Py_ssize_t i = 0; i < dict->count; ++i) {
    if (strcmp(dict->keys[i], key) == 0) {
      release(dict->items[i]);
      dict->items[i] = value;
      return 0;
    }
  }
  grow(dict);
  dict->keys[dict->count] = copy_text(key, strlen(key));
  dict->items[dict->count++] = value;
  return 0;
}

/* new_text_z measures the text with strlen, so the result ends at the first zero byte. */
EXPORT Object* PyObject_Str(Object* object) {
  char* text = text_of(object);
  Object* result = new_text_z(text);
  free(text);
  return result;
}

EXPORT int PyObject_IsInstance(Object* object, Object* type) {
  /* The int check also accepts bools. For any other type, only exception instances whose type is
     exactly that type match. */
  if (type == &PyLong_Type) return object->kind == KIND_INT || object->kind == KIND_BOOL;
  return object->kind == KIND_EXCEPTION && object->type == type;
}
