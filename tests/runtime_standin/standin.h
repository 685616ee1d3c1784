/* A stand-in for the script runtime's library on Windows, where no build of the
 * real runtime can be installed for the tests. It exports the C functions the
 * launcher resolves, keeps a small object model of its own, writes down what it
 * was given (to the file named by DAMSUL_STANDIN_RECORD) and acts out enough of
 * the runtime for the launcher's start to run to its end: the framework's
 * server, the bridge thread, the worker module. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

typedef intptr_t Py_ssize_t;

typedef enum {
  KIND_NONE,
  KIND_BOOL,
  KIND_INT,
  KIND_STR,
  KIND_TUPLE,
  KIND_LIST,
  KIND_DICT,
  KIND_TYPE,
  KIND_EXCEPTION,
  /* Modules, functions and other objects, known by a dotted name. */
  KIND_NAMED,
} Kind;

typedef struct Object {
  long refs;
  Kind kind;
  long number;           /* int and bool; a worker module's status */
  char* text;            /* str (UTF-8), a type's or named object's name, an exception's message */
  char* file;            /* a named object's file (a module's source), UTF-8 */
  struct Object** items; /* tuple, list, dict values */
  char** keys;           /* dict keys */
  Py_ssize_t count, capacity;
  struct Object* type; /* an exception's type */
  struct Object* code; /* an exit request's code */
  char* label;         /* a module spec's or module's own name */
  int executed;        /* a worker module whose source was run */
  int has_worker_main; /* ... and defines the worker's entry */
  int has_status;      /* ... and states the status the entry returns */
} Object;

#define EXPORT __declspec(dllexport)

/* Objects. */
Object* new_object(Kind kind);
Object* new_text(const char* utf8, size_t size);
Object* new_text_z(const char* utf8);
Object* new_int(long value);
Object* new_named(const char* name, const char* file);
Object* none_object(void); /* a new reference */
Object* bool_object(int value);
int list_add(Object* list, Py_ssize_t index, Object* item); /* takes a new reference */
Object* dict_get(Object* dict, const char* key);            /* borrowed */
int PyDict_SetItemString(Object* dict, const char* key, Object* value);
char* text_of(Object* object); /* malloc'd: str() */
char* repr_of(Object* object); /* malloc'd: repr() */
void release(Object* object);

/* Errors. */
extern Object standin_SystemExit, standin_KeyboardInterrupt, standin_ModuleNotFoundError,
    standin_AttributeError, standin_FileNotFoundError, standin_OSError, standin_TypeError,
    standin_NotImplementedError;
void* raise_error(Object* type, const char* message); /* always NULL */
void* raise_exit(Object* code);                       /* always NULL */

/* Text. */
char* utf8_from_wide(const wchar_t* wide);
wchar_t* wide_from_utf8(const char* utf8);
char* joined(const char* a, const char* b); /* malloc'd a + b */
int file_exists(const char* utf8_path);
char* read_small_file(const char* utf8_path); /* NULL when it cannot be read */

/* The record the tests read: an event and its fields, the last argument NULL. */
void record(const char* event, ...);
/* The environment as the runtime's C library and as the process see it. */
void record_environment(const char* when);
/* The runtime's own C library: its environment is its own copy. */
void crt_load(void);
int crt_putenv(const wchar_t* name, const wchar_t* value);

/* The framework's server: serves a page until Ctrl+C. Returns NULL with an
 * error set when it cannot listen. */
Object* serve_until_interrupted(const char* script, const char* address, long port);
void note_interruption(void);

/* The runtime. */
const char* runtime_home(void);
Object* module_search_path(void); /* borrowed */
