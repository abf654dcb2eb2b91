/* Machine-dependent JNI types and linkage for 32-bit Windows: natives and the
   invocation interface use the stdcall convention, and jint is a long. */
#ifndef FVN_JNI_MD_H
#define FVN_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
