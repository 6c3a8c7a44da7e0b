/* A stand-in for Magnification.dll that records every call and can be told
   to fail each function. Its screen matrix starts as a non-identity matrix,
   so a restore that puts back the identity instead is caught. */
#include <string.h>

#define EXPORT __declspec(dllexport)

enum { FnInit, FnUninit, FnGet, FnSet, FnCount };

static float matrix[25];
static int failing[FnCount];
static char calls[4096];
static int initialised;

static void record(const char* name) {
  size_t used = strlen(calls);
  size_t n = strlen(name);
  if (used + n + 2 >= sizeof calls) return;
  if (used > 0) calls[used++] = ' ';
  memcpy(calls + used, name, n + 1);
}

/* The matrix in force before the program starts. */
static const float start[25] = {0.9f, 0, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0, 0, 0.7f, 0, 0,
                                0,    0, 0, 1, 0, 0.01f, 0.02f, 0.03f, 0, 1};

EXPORT void DoubleReset(void) {
  memcpy(matrix, start, sizeof matrix);
  memset(failing, 0, sizeof failing);
  calls[0] = 0;
  initialised = 0;
}

/* fn: "init", "uninit", "get" or "set"; fail: nonzero to fail from now on. */
EXPORT void DoubleFail(const char* fn, int fail) {
  static const char* names[FnCount] = {"init", "uninit", "get", "set"};
  for (int i = 0; i < FnCount; ++i)
    if (strcmp(fn, names[i]) == 0) failing[i] = fail;
}

EXPORT const char* DoubleCalls(void) { return calls; }
EXPORT void DoubleMatrix(float* out) { memcpy(out, matrix, sizeof matrix); }
EXPORT int DoubleInitialised(void) { return initialised; }

EXPORT int __stdcall MagInitialize(void) {
  record(failing[FnInit] ? "init:fail" : "init");
  if (failing[FnInit]) return 0;
  ++initialised;
  return 1;
}

EXPORT int __stdcall MagUninitialize(void) {
  record(failing[FnUninit] ? "uninit:fail" : "uninit");
  if (failing[FnUninit]) return 0;
  if (initialised > 0) --initialised;
  return 1;
}

EXPORT int __stdcall MagGetFullscreenColorEffect(float* m) {
  record(failing[FnGet] ? "get:fail" : "get");
  if (failing[FnGet]) return 0;
  memcpy(m, matrix, sizeof matrix);
  return 1;
}

EXPORT int __stdcall MagSetFullscreenColorEffect(float* m) {
  record(failing[FnSet] ? "set:fail" : "set");
  if (failing[FnSet]) return 0;
  memcpy(matrix, m, sizeof matrix);
  return 1;
}

int __stdcall DllMain(void* instance, unsigned long reason, void* reserved) {
  (void)instance;
  (void)reserved;
  if (reason == 1) DoubleReset(); /* process attach */
  return 1;
}
