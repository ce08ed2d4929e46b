// The same program as C++: the header compiles and behaves alike in both.
#include "ready_test.c"
