// Linked into every executable that hosts the script runtime.
#ifdef DAMSUL_SANITIZE
// The runtime and the libraries its modules load keep their objects until the
// process ends; only our own leaks count.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython\n"
         "leak:lib-dynload\n"
         "leak:dist-packages\n"
         "leak:libcrypto\n"
         "leak:libssl\n";
}
#endif
