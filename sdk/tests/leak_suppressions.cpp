// fontconfig keeps its parsed configuration and font patterns for the life of the process (Pango
// also initialises the default configuration on a thread of its own); the leak checker reports
// them at exit. Nothing of ours allocates inside fontconfig, so its allocations are ignored.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
