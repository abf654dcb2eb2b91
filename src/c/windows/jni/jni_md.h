/* Machine-dependent JNI types and linkage for Windows: natives and the
   invocation interface use the stdcall convention (x86-64 has a single
   convention and ignores it), and jint is a long (32 bits on both widths). */
#ifndef FVN_JNI_MD_H
#define FVN_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
