/* UTF-8 and UTF-16 text, and the few file reads the stand-in makes. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "standin.h"

char* utf8_from_wide(const wchar_t* wide) {
  /* With length -1 the count includes the terminating zero, and it is 0 when the conversion fails. */
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
  /* On failure a one-byte empty string is returned instead of NULL, and the caller frees it. */
  char* utf8 = malloc(size > 0 ? (size_t)size : 1);
  utf8[0] = '\0';
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL);
  return utf8;
}

wchar_t* wide_from_utf8(const char* utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
  wchar_t* wide = malloc(sizeof(wchar_t) * (size > 0 ? (size_t)size : 1));
  wide[0] = L'\0';
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, size);
  return wide;
}

char* joined(const char* a, const char* b) {
  const size_t first = strlen(a), second = strlen(b);
  char* whole = malloc(first + second + 1);
  memcpy(whole, a, first);
  memcpy(whole + first, b, second + 1);
  return whole;
}

int file_exists(const char* utf8_path) {
  wchar_t* path = wide_from_utf8(utf8_path);
  const DWORD attributes = GetFileAttributesW(path);
  free(path);
  /* False for a missing or unreadable path and for a folder. */
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

char* read_small_file(const char* utf8_path) {
  wchar_t* path = wide_from_utf8(utf8_path);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  free(path);
  if (file == INVALID_HANDLE_VALUE) return NULL;
  /* A single read takes at most 65536 bytes, so a longer file comes back cut, and the extra byte
     holds the terminator. */
  enum { kLimit = 1 << 16 };
  char* text = malloc(kLimit + 1);
  DWORD size = 0;
  /* A failed read yields an empty string, and NULL only means the open failed. */
  if (!ReadFile(file, text, kLimit, &size, NULL)) size = 0;
  CloseHandle(file);
  text[size] = '\0';
  return text;
}
