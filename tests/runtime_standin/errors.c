/* The stand-in's pending error, as the runtime's error functions see it. */
#include <stdlib.h>
#include <string.h>

#include "standin.h"

/* The one pending error. The type slot holds its own reference. The value slot is the exception
   object, whose single reference moves into it. Both are NULL when nothing is pending. */
static Object* pending_type;
static Object* pending_value;

/* The exception takes a reference to its type but none to `code`, so the caller's reference to
   `code` passes to it and is released with the exception. */
static Object* new_exception(Object* type, const char* message, Object* code) {
  Object* exception = new_object(KIND_EXCEPTION);
  type->refs++;
  exception->type = type;
  exception->text = joined("", message);
  exception->code = code;
  return exception;
}

/* Releases any earlier pending error first, so a second raise replaces the first instead of
   leaking it. */
static void set_pending(Object* type, Object* value) {
  release(pending_type);
  release(pending_value);
  type->refs++;
  pending_type = type;
  pending_value = value;
}

/* Returns NULL so a caller can return the call's result directly as its own error result. */
void* raise_error(Object* type, const char* message) {
  record("raise", type->text, message, NULL);
  set_pending(type, new_exception(type, message, NULL));
  return NULL;
}

void* raise_exit(Object* code) {
  /* text_of allocates the string and new_exception copies it, so it is freed here. */
  char* text = text_of(code);
  record("raise", "SystemExit", text, NULL);
  set_pending(&standin_SystemExit, new_exception(&standin_SystemExit, text, code));
  free(text);
  return NULL;
}

EXPORT Object* PyErr_Occurred(void) { return pending_type; }

/* Moves both references to the caller without releasing them; the caller must release them. */
EXPORT void PyErr_Fetch(Object** type, Object** value, Object** traceback) {
  *type = pending_type;
  *value = pending_value;
  *traceback = NULL;
  pending_type = NULL;
  pending_value = NULL;
}

EXPORT void PyErr_NormalizeException(Object** type, Object** value, Object** traceback) {
  (void)type, (void)value, (void)traceback; /* every value is an instance already */
}

/* An exception instance is compared by its type, and only identical type objects match. */
EXPORT int PyErr_GivenExceptionMatches(Object* given, Object* wanted) {
  if (given == NULL || wanted == NULL) return 0;
  if (given->kind == KIND_EXCEPTION) given = given->type;
  return given == wanted;
}

EXPORT void PyErr_Clear(void) {
  release(pending_type);
  release(pending_value);
  pending_type = NULL;
  pending_value = NULL;
}
