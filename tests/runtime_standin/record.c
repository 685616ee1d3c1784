/* What the stand-in was given, one line per event: "event<TAB>field..." in UTF-8,
 * appended to the file named by DAMSUL_STANDIN_RECORD (nothing when unset). */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "standin.h"

/* Writes the record the tests read. Each call to record builds one line from an event name and a
   NULL-terminated list of UTF-8 fields, separated by tabs and ended by a newline. It appends that
   line to the file named by DAMSUL_STANDIN_RECORD, which is opened once on first use.
   record_environment records, for a fixed list of variables, what the runtime's C library and the
   process each hold, since after crt_load the two can differ. */
static INIT_ONCE record_once = INIT_ONCE_STATIC_INIT;
static CRITICAL_SECTION record_lock;
static HANDLE record_file = INVALID_HANDLE_VALUE;

/* Runs once, on the first record call from any thread. The lock is set up even when no file is
   opened, and TRUE is returned in every case. A missing or unopenable path therefore leaves
   record_file invalid, and every later record returns at once. */
static BOOL CALLBACK open_record(INIT_ONCE* once, void* parameter, void** context) {
  (void)once, (void)parameter, (void)context;
  InitializeCriticalSection(&record_lock);
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(L"DAMSUL_STANDIN_RECORD", path, MAX_PATH * 4);
  /* A zero length means the variable is unset. A length at or above the buffer size is the size a
     longer path would need. Both leave recording off. */
  if (length == 0 || length >= MAX_PATH * 4) return TRUE;
  record_file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  return TRUE;
}

/* Fields never carry the separators. */
static void append_field(char** line, size_t* size, const char* field) {
  /* Grows the buffer by the field plus a terminator and one spare byte. The copy turns tabs,
     newlines and carriage returns into spaces, so no field can split a record; *size stays the
     length without the terminator. */
  const size_t length = strlen(field);
  *line = realloc(*line, *size + length + 2);
  for (size_t i = 0; i < length; ++i) {
    const char c = field[i];
    (*line)[(*size)++] = (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  }
  (*line)[*size] = '\0';
}

void record(const char* event, ...) {
  InitOnceExecuteOnce(&record_once, open_record, NULL, NULL);
  if (record_file == INVALID_HANDLE_VALUE) return;
  char* line = NULL;
  size_t size = 0;
  append_field(&line, &size, event);
  va_list fields;
  va_start(fields, event);
  for (const char* field = va_arg(fields, const char*); field != NULL;
       field = va_arg(fields, const char*)) {
    /* A one-byte placeholder passes through append_field unchanged and is then overwritten with
       the separator, because a tab given as a field would have become a space. */
    append_field(&line, &size, "\x01");
    line[size - 1] = '\t';
    append_field(&line, &size, field);
  }
  va_end(fields);
  line = realloc(line, size + 2);
  line[size++] = '\n';
  /* One WriteFile per line, under the lock, keeps lines from the main thread, the bridge thread
     and the console handler from interleaving. */
  EnterCriticalSection(&record_lock);
  DWORD written = 0;
  WriteFile(record_file, line, (DWORD)size, &written, NULL);
  LeaveCriticalSection(&record_lock);
  free(line);
}

/* The runtime's own C library, loaded beside it as the real runtime's is: an
 * environment of its own, copied from the process's when it starts. */
typedef wchar_t*(__cdecl* GetEnvFunction)(const wchar_t*);
typedef int(__cdecl* PutEnvFunction)(const wchar_t*, const wchar_t*);
static GetEnvFunction crt_getenv;
static PutEnvFunction crt_putenv_s;

void crt_load(void) {
  HMODULE crt = LoadLibraryW(L"ucrtbase.dll");
  if (crt == NULL) {
    record("crt", "missing", NULL, NULL);
    return;
  }
  crt_getenv = (GetEnvFunction)(void (*)(void))GetProcAddress(crt, "_wgetenv");
  crt_putenv_s = (PutEnvFunction)(void (*)(void))GetProcAddress(crt, "_wputenv_s");
}

/* Returns zero on success, as _wputenv_s does. The fallback maps SetEnvironmentVariableW's result
   to 0 or -1, and it changes the process's environment rather than the library's copy. */
int crt_putenv(const wchar_t* name, const wchar_t* value) {
  if (crt_putenv_s != NULL) return crt_putenv_s(name, value);
  return SetEnvironmentVariableW(name, value) ? 0 : -1;
}

static char* process_value(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, NULL, 0);
  if (size == 0) return NULL;
  wchar_t* value = malloc(sizeof(wchar_t) * size);
  GetEnvironmentVariableW(name, value, size);
  char* utf8 = utf8_from_wide(value);
  free(value);
  return utf8;
}

static char* crt_value(const wchar_t* name) {
  const wchar_t* value = crt_getenv != NULL ? crt_getenv(name) : NULL;
  return value != NULL ? utf8_from_wide(value) : NULL;
}

/* What a record shows for a variable that is not set. */
static const char UNSET[] = "<unset>";

void record_environment(const char* when) {
  static const wchar_t* const names[] = {L"PYTHONIOENCODING",
                                         L"PATH",
                                         L"HF_HUB_OFFLINE",
                                         L"TRANSFORMERS_OFFLINE",
                                         L"HF_HUB_DISABLE_TELEMETRY",
                                         L"HF_HUB_DISABLE_IMPLICIT_TOKEN",
                                         L"SSL_CERT_FILE",
                                         L"CURL_CA_BUNDLE",
                                         L"REQUESTS_CA_BUNDLE",
                                         L"DAMSUL_WHISPER_MODEL_DIR",
                                         L"DAMSUL_WHISPER_SUBPROCESS",
                                         L"DAMSUL_UPDATE_CHECK_URL",
                                         L"IMAGEIO_FFMPEG_EXE"};
  /* Each variable gives one line: environment, the moment, the name, the library's value and the
     process's value, with <unset> for a missing one. */
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    char* name = utf8_from_wide(names[i]);
    char* in_crt = crt_value(names[i]);
    char* in_process = process_value(names[i]);
    record("environment", when, name, in_crt ? in_crt : UNSET, in_process ? in_process : UNSET,
           NULL);
    free(name);
    free(in_crt);
    free(in_process);
  }
}
