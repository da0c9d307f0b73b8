/* Stands for a library lying next to the executable. */
const char* vltest_near_origin(void) { return "executable directory"; }
