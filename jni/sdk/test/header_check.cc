// Compiles the natives after the declarations javac -h writes from the Java
// class: a name or parameter type that differs is a conflicting declaration
// of a C function and fails the build.
#include "com_norvane_vexo_VEXOOrvixJni.h"

#include "jni/sdk/vexo_orvix_jni.cc"  // NOLINT: the check is this one file
