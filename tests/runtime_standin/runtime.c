/* The stand-in's start, imports, attributes and calls: what the launcher asks of
 * the runtime, acted out and written down. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "standin.h"

/* Acts out the runtime's C interface for the launcher. Py_InitializeEx must run before any import
   or call: it fixes home, from Py_SetPythonHome or this DLL's own folder, and builds the search
   path that imports and records read. Imports and attribute lookups return named objects whose
   text is a dotted path such as damsul_webui.run. PyObject_Call dispatches on that text to small
   routines that record their arguments and act out the launcher's snippets, the framework's
   options and server, and the worker module. Anything it does not recognise is recorded and raised
   as NotImplementedError. */
static HMODULE self_module;
static char* home;
static Object* search_path;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) self_module = instance;
  return TRUE;
}

const char* runtime_home(void) { return home; }

Object* module_search_path(void) { return search_path; }

static char* own_folder(void) {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(self_module, path, MAX_PATH * 4);
  /* A full buffer means the name was cut short, so the path is cleared instead. Otherwise it is
     terminated, and cutting at the last backslash turns C:\app\python311.dll into C:\app. */
  path[length < MAX_PATH * 4 ? length : 0] = L'\0';
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash != NULL) *slash = L'\0';
  return utf8_from_wide(path);
}

static char* path_join(const char* folder, const char* name) {
  char* with_separator = joined(folder, "\\");
  char* whole = joined(with_separator, name);
  free(with_separator);
  return whole;
}

/* Start. */

EXPORT void Py_SetPythonHome(const wchar_t* new_home) {
  free(home);
  home = utf8_from_wide(new_home);
  record("home", home, NULL);
}

EXPORT wchar_t* Py_DecodeLocale(const char* text, size_t* size) {
  wchar_t* wide = wide_from_utf8(text);
  /* The count is in wide characters without the terminator, and the caller owns the returned
     string. */
  if (size != NULL) *size = wcslen(wide);
  return wide;
}

static BOOL WINAPI on_console_event(DWORD event) {
  /* Other console events return FALSE so the next handler runs. Ctrl+C and Ctrl+Break only set the
     flag the server polls, and returning TRUE marks the event as handled. */
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  record("console-event", event == CTRL_C_EVENT ? "ctrl-c" : "ctrl-break", NULL);
  note_interruption();
  return TRUE;
}

EXPORT void Py_InitializeEx(int install_signal_handlers) {
  wchar_t library[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(self_module, library, MAX_PATH * 4);
  library[length < MAX_PATH * 4 ? length : 0] = L'\0';
  char* library_text = utf8_from_wide(library);
  record("library", library_text, NULL);
  free(library_text);
  if (home == NULL) home = own_folder();
  record("initialize", install_signal_handlers ? "signal handlers" : "no signal handlers", NULL);
  crt_load();
  record_environment("start");
  search_path = new_object(KIND_LIST);
  /* The search path becomes [home\python311.zip, home], with the archive first. With home C:\app,
     imports look in C:\app\python311.zip before C:\app. */
  char* archive = path_join(home, "python311.zip");
  list_add(search_path, 0, new_text_z(archive));
  list_add(search_path, 1, new_text_z(home));
  free(archive);
  /* on_console_event is registered only when the launcher asks for signal handlers. */
  if (install_signal_handlers) SetConsoleCtrlHandler(on_console_event, TRUE);
}

/* Imports: built-in modules, or a package or module file on the search path. */

static int is_builtin(const char* name) {
  static const char* const builtins[] = {"builtins", "os", "sys", "importlib.util", "threading"};
  for (size_t i = 0; i < sizeof builtins / sizeof builtins[0]; ++i)
    if (strcmp(name, builtins[i]) == 0) return 1;
  return 0;
}

/* For the name worker, each folder is tried in search order, first for worker\__init__.py and then
   for worker.py. The first existing file wins, so a package beats a module in the same folder, and
   an earlier folder beats both. The caller frees the returned path. */
static char* find_module_file(const char* name) {
  char* package = path_join(name, "__init__.py");
  char* module = joined(name, ".py");
  char* found = NULL;
  for (Py_ssize_t i = 0; i < search_path->count && found == NULL; ++i) {
    const char* folder = search_path->items[i]->text;
    const char* candidates[] = {package, module};
    for (int c = 0; c < 2 && found == NULL; ++c) {
      char* path = path_join(folder, candidates[c]);
      if (file_exists(path))
        found = path;
      else
        free(path);
    }
  }
  free(package);
  free(module);
  return found;
}

EXPORT Object* PyImport_ImportModule(const char* name) {
  /* A built-in name returns a named object with no file and leaves no import record. */
  if (is_builtin(name)) return new_named(name, NULL);
  char* file = find_module_file(name);
  if (file == NULL) {
    char message[256];
    snprintf(message, sizeof message, "No module named '%s'", name);
    return raise_error(&standin_ModuleNotFoundError, message);
  }
  record("import", name, file, NULL);
  Object* module = new_named(name, file);
  free(file);
  return module;
}

EXPORT Object* PySys_GetObject(const char* name) {
  /* Each stream object is made once, and the same one is returned on every later call. Names other
     than path, stdout and stderr return NULL without raising. */
  static Object* streams[2];
  if (strcmp(name, "path") == 0) return search_path;
  const int which = strcmp(name, "stdout") == 0 ? 0 : strcmp(name, "stderr") == 0 ? 1 : -1;
  if (which < 0) return NULL;
  if (streams[which] == NULL)
    streams[which] = new_named(which == 0 ? "sys.stdout" : "sys.stderr", NULL);
  return streams[which];
}

/* Attributes. */

static Object* attribute_error(const char* owner, const char* name) {
  char message[512];
  snprintf(message, sizeof message, "'%s' has no attribute '%s'", owner, name);
  return raise_error(&standin_AttributeError, message);
}

static Object* named_attribute(Object* owner, const char* name) {
  /* A loaded module offers worker_main only when exec_module found its definition. Without it, the
     lookup raises AttributeError under the module's own name. */
  if (strcmp(owner->text, "module") == 0 && strcmp(name, "worker_main") == 0 &&
      !owner->has_worker_main)
    return attribute_error(owner->label, name);
  /* The attribute's name is the owner's name plus the new part, so damsul_webui and run give
     damsul_webui.run, the name PyObject_Call dispatches on. File, label, number and status are
     carried along, so module.worker_main knows which status to return. */
  char* dotted = joined(owner->text, ".");
  char* qualified = joined(dotted, name);
  Object* attribute = new_named(qualified, owner->file);
  free(dotted);
  free(qualified);
  if (owner->label != NULL) attribute->label = joined(owner->label, "");
  attribute->number = owner->number;
  attribute->has_status = owner->has_status;
  return attribute;
}

EXPORT Object* PyObject_GetAttrString(Object* object, const char* name) {
  if (object->kind == KIND_TYPE && strcmp(name, "__name__") == 0) return new_text_z(object->text);
  if (object->kind == KIND_EXCEPTION && strcmp(name, "code") == 0) {
    Object* code = object->code != NULL ? object->code : none_object();
    code->refs++;
    return code;
  }
  if (object->kind == KIND_NAMED) return named_attribute(object, name);
  return attribute_error("object", name);
}

/* Calls. */

static Object* framework_options;

static Object* argument(Object* args, Py_ssize_t index, Kind kind) {
  /* Returns the item borrowed, or NULL when it is missing or of another kind, so callers test a
     single value for both cases. */
  if (args == NULL || index >= args->count || args->items[index]->kind != kind) return NULL;
  return args->items[index];
}

static Object* new_none(void) {
  Object* none = none_object();
  none->refs++;
  return none;
}

/* Owns and frees the copy of app_dir made by exec_source. It only checks that local_bridge.py
   exists and never runs it. */
static DWORD WINAPI bridge_entry(void* parameter) {
  char* app_dir = parameter;
  char* module = path_join(app_dir, "local_bridge.py");
  const int present = file_exists(module);
  record("bridge-entry", app_dir, present ? "local_bridge.py" : "no local_bridge.py", NULL);
  if (!present) {
    /* What the bridge thread's own handler writes when the module is missing. */
    static const char line[] =
        "[launcher] local_bridge thread error: No module named 'local_bridge'\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, NULL);
  }
  free(module);
  free(app_dir);
  return 0;
}

/* Runs code given as text: the launcher's own snippets are recognised by what
 * they do; anything else is refused, so a new snippet cannot pass unseen. */
static Object* exec_source(Object* args) {
  Object* source = argument(args, 0, KIND_STR);
  Object* globals = argument(args, 1, KIND_DICT);
  if (source == NULL || globals == NULL)
    return raise_error(&standin_TypeError, "exec(source, globals)");
  /* Snippets are matched by text they contain, so the order of these tests decides how a source
     that matches several is taken. */
  if (strstr(source->text, "stream.reconfigure(errors='replace')") != NULL) {
    record("streams", "errors=replace", NULL);
    return new_none();
  }
  if (strstr(source->text, "target=_start_local_bridge") != NULL &&
      strstr(source->text, "daemon=True") != NULL) {
    Object* app_dir = dict_get(globals, "app_dir");
    if (app_dir == NULL || app_dir->kind != KIND_STR)
      return raise_error(&standin_TypeError, "the bridge needs app_dir");
    record("bridge-thread", app_dir->text, NULL);
    /* The thread gets its own copy of app_dir and frees it itself. The handle is closed at once,
       so nothing waits for the thread. */
    HANDLE thread = CreateThread(NULL, 0, bridge_entry, joined(app_dir->text, ""), 0, NULL);
    if (thread != NULL) CloseHandle(thread);
    return new_none();
  }
  /* Only the first line of an unknown snippet is recorded, which keeps the record to one line per
     event. */
  char* first_line = joined(source->text, "");
  first_line[strcspn(first_line, "\n")] = '\0';
  record("exec-unknown", first_line, NULL);
  free(first_line);
  return raise_error(&standin_NotImplementedError, "the stand-in runs only the launcher's code");
}

static Object* set_environ(Object* args) {
  Object *name = argument(args, 0, KIND_STR), *value = argument(args, 1, KIND_STR);
  if (name == NULL || value == NULL) return raise_error(&standin_TypeError, "str expected");
  wchar_t *wide_name = wide_from_utf8(name->text), *wide_value = wide_from_utf8(value->text);
  /* Goes through the library's environment when crt_load found it, so the runtime sees the change.
     The record is written only after the call succeeds. */
  const int failed = crt_putenv(wide_name, wide_value);
  free(wide_name);
  free(wide_value);
  if (failed) return raise_error(&standin_OSError, "putenv failed");
  record("environ-set", name->text, value->text, NULL);
  return new_none();
}

static Object* set_option(Object* args) {
  Object* key = argument(args, 0, KIND_STR);
  if (key == NULL || args->count != 2)
    return raise_error(&standin_TypeError, "set_option(key, value)");
  char* value = repr_of(args->items[1]);
  record("option", key->text, value, NULL);
  free(value);
  /* Options accumulate in one dictionary created on first use, and run_framework later reads
     address and port from it. */
  if (framework_options == NULL) framework_options = new_object(KIND_DICT);
  PyDict_SetItemString(framework_options, key->text, args->items[1]);
  return new_none();
}

static void record_run_context(const char* when) {
  wchar_t folder[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
  folder[length < MAX_PATH * 4 ? length : 0] = L'\0';
  char* cwd = utf8_from_wide(folder);
  record("cwd", when, cwd, NULL);
  free(cwd);
  for (Py_ssize_t i = 0; i < search_path->count; ++i) {
    char index[16];
    snprintf(index, sizeof index, "%d", (int)i);
    record("sys.path", when, index, search_path->items[i]->text, NULL);
  }
  record_environment(when);
}

static Object* run_framework(Object* args) {
  Object* script = argument(args, 0, KIND_STR);
  Object* script_args = argument(args, 1, KIND_LIST);
  if (script == NULL || script_args == NULL || argument(args, 2, KIND_DICT) == NULL)
    return raise_error(&standin_TypeError, "run(script_path, args, flag_options)");
  char count[16];
  snprintf(count, sizeof count, "%d", (int)script_args->count);
  /* The run and its context are recorded before the options are checked, so a run that fails for a
     missing address or port still leaves them in the record. */
  record("run", script->text, count, NULL);
  record_run_context("serve");
  Object* address = framework_options ? dict_get(framework_options, "address") : NULL;
  Object* port = framework_options ? dict_get(framework_options, "port") : NULL;
  if (address == NULL || address->kind != KIND_STR || port == NULL || port->kind != KIND_INT)
    return raise_error(&standin_TypeError, "the address and the port must be set first");
  return serve_until_interrupted(script->text, address->text, port->number);
}

static Object* certificate_bundle(Object* callable) {
  /* The bundle sits beside the certifi module's file: C:\lib\certifi\__init__.py gives
     C:\lib\certifi\cacert.pem. */
  char* folder = joined(callable->file, "");
  char* slash = strrchr(folder, '\\');
  if (slash != NULL) *slash = '\0';
  char* bundle = path_join(folder, "cacert.pem");
  Object* result = new_text_z(bundle);
  free(folder);
  free(bundle);
  return result;
}

static Object* spec_from_file(Object* args) {
  Object *name = argument(args, 0, KIND_STR), *file = argument(args, 1, KIND_STR);
  if (name == NULL || file == NULL)
    return raise_error(&standin_TypeError, "name and location expected");
  /* A spec is a named object called spec that holds the file and, as its label, the module name.
     module_from_spec copies both into an object called module. Looking up loader and then
     exec_module on the spec gives spec.loader.exec_module, which reaches exec_module below. */
  Object* spec = new_named("spec", file->text);
  spec->label = joined(name->text, "");
  return spec;
}

static Object* module_from_spec(Object* args) {
  Object* spec = argument(args, 0, KIND_NAMED);
  if (spec == NULL || strcmp(spec->text, "spec") != 0)
    return raise_error(&standin_TypeError, "a spec expected");
  Object* module = new_named("module", spec->file);
  module->label = joined(spec->label, "");
  return module;
}

static long number_after(const char* text, const char* marker) {
  /* Reads the decimal number right after the marker. strtol stops at the first non-digit, so raise
     SystemExit(3) gives 3. Both callers look up the marker first. */
  return strtol(strstr(text, marker) + strlen(marker), NULL, 10);
}

/* A worker module's source in the few forms the tests write: "STATUS = N" (what
 * worker_main returns), "raise SystemExit(N)" at import, "def worker_main". */
static Object* exec_module(Object* args) {
  Object* module = argument(args, 0, KIND_NAMED);
  if (module == NULL || strcmp(module->text, "module") != 0)
    return raise_error(&standin_TypeError, "a module expected");
  char* source = read_small_file(module->file);
  if (source == NULL) {
    char message[1024];
    snprintf(message, sizeof message, "[Errno 2] No such file or directory: '%s'", module->file);
    return raise_error(&standin_FileNotFoundError, message);
  }
  record("exec-module", module->label, module->file, NULL);
  Object* result = NULL;
  /* An exit at import is checked first. It leaves the module unexecuted, with no worker_main and
     no status. */
  if (strstr(source, "raise SystemExit(") != NULL) {
    result = raise_exit(new_int(number_after(source, "raise SystemExit(")));
  } else {
    module->executed = 1;
    module->has_worker_main = strstr(source, "def worker_main") != NULL;
    module->has_status = strstr(source, "STATUS = ") != NULL;
    if (module->has_status) module->number = number_after(source, "STATUS = ");
    result = new_none();
  }
  free(source);
  return result;
}

static Object* worker_main(Object* callable, Object* args) {
  Object* worker_args = argument(args, 0, KIND_LIST);
  if (worker_args == NULL) return raise_error(&standin_TypeError, "worker_main(args)");
  char* line = joined("", "");
  /* Arguments are joined with single spaces, so [--port, 8080] is recorded as --port 8080. */
  for (Py_ssize_t i = 0; i < worker_args->count; ++i) {
    char* longer = joined(line, i == 0 ? "" : " ");
    free(line);
    line = joined(longer, worker_args->items[i]->text);
    free(longer);
  }
  record("worker-main", callable->label, line, NULL);
  free(line);
  record_run_context("worker");
  /* Returns the STATUS read by exec_module as an int, or None when the source stated none. */
  return callable->has_status ? new_int(callable->number) : new_none();
}

EXPORT Object* PyObject_Call(Object* callable, Object* args, Object* keywords) {
  if (keywords != NULL && keywords->count > 0)
    return raise_error(&standin_TypeError, "keyword arguments are not expected");
  const char* name = callable->kind == KIND_NAMED ? callable->text : "";
  if (strcmp(name, "builtins.exec") == 0) return exec_source(args);
  if (strcmp(name, "builtins.dict") == 0) return new_object(KIND_DICT);
  if (strcmp(name, "os.environ.__setitem__") == 0) return set_environ(args);
  if (strcmp(name, "damsul_webui.set_option") == 0) return set_option(args);
  if (strcmp(name, "damsul_webui.logger.setLevel") == 0) {
    Object* level = argument(args, 0, KIND_STR);
    record("logger-level", level ? level->text : "?", NULL);
    return new_none();
  }
  if (strcmp(name, "damsul_webui.run") == 0) return run_framework(args);
  if (strcmp(name, "certifi.where") == 0) return certificate_bundle(callable);
  if (strcmp(name, "importlib.util.spec_from_file_location") == 0) return spec_from_file(args);
  if (strcmp(name, "importlib.util.module_from_spec") == 0) return module_from_spec(args);
  if (strcmp(name, "sys.modules.__setitem__") == 0) {
    Object* module_name = argument(args, 0, KIND_STR);
    record("sys.modules", module_name ? module_name->text : "?", NULL);
    return new_none();
  }
  if (strcmp(name, "spec.loader.exec_module") == 0) return exec_module(args);
  if (strcmp(name, "module.worker_main") == 0) return worker_main(callable, args);
  if (strcmp(name, "sys.stdout.flush") == 0 || strcmp(name, "sys.stderr.flush") == 0)
    return new_none();
  /* Each unrecognised call leaves a record with its dotted name before raising. */
  record("unknown-call", name, NULL);
  return raise_error(&standin_NotImplementedError, name);
}
