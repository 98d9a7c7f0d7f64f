// Loaded into a test's child process (LD_PRELOAD): watches that a PulseAudio connection on a
// threaded main loop is ended with that loop's lock held, or from the loop's own thread, while
// the loop runs. Writes one line per event to the file named by ZIB_PULSE_LOCK_REPORT:
// "context" for every connection made on a threaded loop, "unlocked <call>" for every end
// without the lock. The real functions are found behind this library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct pa_threaded_mainloop pa_threaded_mainloop;
typedef struct pa_mainloop_api pa_mainloop_api;
typedef struct pa_context pa_context;
typedef struct pa_proplist pa_proplist;

enum { kMax = 64 };

// The loops and connections seen, under `mu`.
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static struct {
  pa_threaded_mainloop* ml;
  pa_mainloop_api* api;
  int running;
} loops[kMax];
static struct {
  pa_context* ctx;
  pa_threaded_mainloop* ml;
} contexts[kMax];

// How deep this thread holds each loop's lock.
static _Thread_local struct {
  pa_threaded_mainloop* ml;
  int depth;
} held[8];

static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

static void report(const char* line) {
  const char* path = getenv("ZIB_PULSE_LOCK_REPORT");
  if (path == NULL) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const size_t n = strlen(line);
  if (write(fd, line, n) == (ssize_t)n) (void)!write(fd, "\n", 1);
  close(fd);
}

static int* depthOf(pa_threaded_mainloop* ml, int add) {
  for (int i = 0; i < 8; ++i)
    if (held[i].ml == ml) return &held[i].depth;
  if (!add) return NULL;
  for (int i = 0; i < 8; ++i)
    if (held[i].ml == NULL) {
      held[i].ml = ml;
      return &held[i].depth;
    }
  return NULL;
}

pa_threaded_mainloop* pa_threaded_mainloop_new(void) {
  pa_threaded_mainloop* (*f)(void) = real("pa_threaded_mainloop_new");
  pa_threaded_mainloop* ml = f();
  pthread_mutex_lock(&mu);
  for (int i = 0; i < kMax; ++i)
    if (loops[i].ml == NULL) {
      loops[i].ml = ml;
      loops[i].api = NULL;
      loops[i].running = 0;
      break;
    }
  pthread_mutex_unlock(&mu);
  return ml;
}

static void setRunning(pa_threaded_mainloop* ml, int running, int forget) {
  pthread_mutex_lock(&mu);
  for (int i = 0; i < kMax; ++i)
    if (loops[i].ml == ml) {
      loops[i].running = running;
      if (forget) loops[i].ml = NULL;
    }
  pthread_mutex_unlock(&mu);
}

int pa_threaded_mainloop_start(pa_threaded_mainloop* ml) {
  int (*f)(pa_threaded_mainloop*) = real("pa_threaded_mainloop_start");
  const int rc = f(ml);
  if (rc == 0) setRunning(ml, 1, 0);
  return rc;
}

void pa_threaded_mainloop_stop(pa_threaded_mainloop* ml) {
  void (*f)(pa_threaded_mainloop*) = real("pa_threaded_mainloop_stop");
  setRunning(ml, 0, 0);
  f(ml);
}

void pa_threaded_mainloop_free(pa_threaded_mainloop* ml) {
  void (*f)(pa_threaded_mainloop*) = real("pa_threaded_mainloop_free");
  setRunning(ml, 0, 1);
  f(ml);
}

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* ml) {
  pa_mainloop_api* (*f)(pa_threaded_mainloop*) = real("pa_threaded_mainloop_get_api");
  pa_mainloop_api* api = f(ml);
  pthread_mutex_lock(&mu);
  for (int i = 0; i < kMax; ++i)
    if (loops[i].ml == ml) loops[i].api = api;
  pthread_mutex_unlock(&mu);
  return api;
}

void pa_threaded_mainloop_lock(pa_threaded_mainloop* ml) {
  void (*f)(pa_threaded_mainloop*) = real("pa_threaded_mainloop_lock");
  f(ml);
  int* d = depthOf(ml, 1);
  if (d != NULL) ++*d;
}

void pa_threaded_mainloop_unlock(pa_threaded_mainloop* ml) {
  void (*f)(pa_threaded_mainloop*) = real("pa_threaded_mainloop_unlock");
  int* d = depthOf(ml, 0);
  if (d != NULL && *d > 0) --*d;
  f(ml);
}

static void noteContext(pa_context* ctx, pa_mainloop_api* api) {
  if (ctx == NULL) return;
  pa_threaded_mainloop* ml = NULL;
  pthread_mutex_lock(&mu);
  for (int i = 0; i < kMax; ++i)
    if (loops[i].ml != NULL && loops[i].api == api) ml = loops[i].ml;
  if (ml != NULL)
    for (int i = 0; i < kMax; ++i)
      if (contexts[i].ctx == NULL) {
        contexts[i].ctx = ctx;
        contexts[i].ml = ml;
        break;
      }
  pthread_mutex_unlock(&mu);
  if (ml != NULL) report("context");
}

pa_context* pa_context_new(pa_mainloop_api* api, const char* name) {
  pa_context* (*f)(pa_mainloop_api*, const char*) = real("pa_context_new");
  pa_context* ctx = f(api, name);
  noteContext(ctx, api);
  return ctx;
}

pa_context* pa_context_new_with_proplist(pa_mainloop_api* api, const char* name, const pa_proplist* p) {
  pa_context* (*f)(pa_mainloop_api*, const char*, const pa_proplist*) = real("pa_context_new_with_proplist");
  pa_context* ctx = f(api, name, p);
  noteContext(ctx, api);
  return ctx;
}

// Reports `call` on `ctx` when its loop runs and this thread neither holds its lock nor is
// the loop's own thread.
static void check(pa_context* ctx, const char* call, int forget) {
  pa_threaded_mainloop* ml = NULL;
  int running = 0;
  pthread_mutex_lock(&mu);
  for (int i = 0; i < kMax; ++i)
    if (contexts[i].ctx == ctx) {
      ml = contexts[i].ml;
      if (forget) contexts[i].ctx = NULL;
    }
  for (int i = 0; ml != NULL && i < kMax; ++i)
    if (loops[i].ml == ml) running = loops[i].running;
  pthread_mutex_unlock(&mu);
  if (ml == NULL || !running) return;
  int (*inThread)(pa_threaded_mainloop*) = real("pa_threaded_mainloop_in_thread");
  const int* d = depthOf(ml, 0);
  if ((d != NULL && *d > 0) || inThread(ml)) return;
  char line[64] = "unlocked ";
  strncat(line, call, sizeof line - strlen(line) - 1);
  report(line);
}

void pa_context_disconnect(pa_context* ctx) {
  void (*f)(pa_context*) = real("pa_context_disconnect");
  check(ctx, "pa_context_disconnect", 0);
  f(ctx);
}

void pa_context_unref(pa_context* ctx) {
  void (*f)(pa_context*) = real("pa_context_unref");
  check(ctx, "pa_context_unref", 0);
  f(ctx);
}
