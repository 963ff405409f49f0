// Leak-checker suppressions for the platform tests (used by sanitizer builds,
// ignored otherwise).
//
// libx265 3.5 does not free some of its in-loop filter buffers when an encoder
// is closed (allocated in x265::FrameFilter::init). The leak is inside the
// library and the same for every HEVC movie; it is not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
