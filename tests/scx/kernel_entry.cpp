// The kernel library refers to sc_main from its own main().  These tests start from GoogleTest's
// main and run the kernel with sc_start themselves, so this entry is never called.
extern "C" int sc_main(int, char**) { return 1; }
