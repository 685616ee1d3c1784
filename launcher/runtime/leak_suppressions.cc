// Linked into every executable that hosts the script runtime.
#ifdef DAMSUL_SANITIZE
// The runtime keeps its objects until the process ends; only our own leaks count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython\n"; }
#endif
