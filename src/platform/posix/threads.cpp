// Threads for LightGBM's parallel regions on POSIX. libgomp creates the
// workers of a region the first time a host thread opens one with more
// threads than its pool holds, and ends the process (gomp_fatal, exit status
// 1) when pthread_create fails: there is no error to catch. So the library
// starts the workers itself first, as threads of the same stack size that
// only wait for each other; only when all of them could exist at once does it
// open a region of that many threads, which fills the host thread's pool.
// libgomp keeps those workers for later regions of the thread (a region of
// one thread, which LightGBM's small loops open, leaves them as they are).
#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

extern "C" {
// libgomp's entry for a parallel region (also provided by LLVM's libomp).
void GOMP_parallel(void (*body)(void*), void* data, unsigned thread_count, unsigned flags);
}

namespace arbor::platform {
namespace {

// A stack size as libgomp reads OMP_STACKSIZE: blanks, a decimal number,
// blanks, an optional unit B, K, M or G (K when none), blanks. Zero when the
// text is not one (libgomp then ignores the variable).
std::size_t read_stack_size(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '\0') return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text) return 0;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  unsigned shift = 10;
  if (*end != '\0') {
    switch (std::tolower(static_cast<unsigned char>(*end))) {
      case 'b': shift = 0; break;
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      default: return 0;
    }
    ++end;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0') return 0;
  }
  if (((value << shift) >> shift) != value) return 0;
  return static_cast<std::size_t>(value << shift);
}

// The stack size that libgomp gives its workers, read from the environment
// as it was when the library first needed it (libgomp reads it once, when it
// is loaded); zero for the system's default, which a thread created without
// a size also gets.
std::size_t openmp_stack_size() {
  static const std::size_t size = [] {
    for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE", "OMP_STACKSIZE_ALL"}) {
      const char* text = std::getenv(name);
      if (text == nullptr) continue;
      if (const std::size_t read = read_stack_size(text); read != 0) return read;
    }
    return std::size_t{0};
  }();
  return size;
}

// The probe's threads wait here until every one has been started or a start
// has failed, so that all of them exist at the same moment.
struct Gathering {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t released = PTHREAD_COND_INITIALIZER;
  bool done = false;
};

void* wait_for_release(void* data) {
  Gathering& gathering = *static_cast<Gathering*>(data);
  pthread_mutex_lock(&gathering.mutex);
  while (!gathering.done) pthread_cond_wait(&gathering.released, &gathering.mutex);
  pthread_mutex_unlock(&gathering.mutex);
  return nullptr;
}

// Each worker of the region takes a block from the C heap once, so that the
// allocator's per-thread arena, and the address space it reserves, exists
// before the call measures what is left.
void touch_heap(void*) { std::free(std::malloc(64)); }

}  // namespace

int startable_threads(int count) noexcept {
  if (count <= 1) return count < 1 ? 1 : count;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 1;
  // A size the system refuses is one libgomp gave up on too (it keeps the default).
  if (const std::size_t size = openmp_stack_size(); size != 0) pthread_attr_setstacksize(&attributes, size);
  Gathering gathering;
  std::vector<pthread_t> started;
  try {
    started.reserve(static_cast<std::size_t>(count - 1));
  } catch (...) {
    pthread_attr_destroy(&attributes);
    return 1;
  }
  for (int i = 1; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, wait_for_release, &gathering) != 0) break;
    started.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  pthread_mutex_lock(&gathering.mutex);
  gathering.done = true;
  pthread_cond_broadcast(&gathering.released);
  pthread_mutex_unlock(&gathering.mutex);
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  return static_cast<int>(started.size()) + 1;
}

bool thread_stacks_available(int count) noexcept {
  if (count <= 1) return true;
  std::size_t stack = openmp_stack_size();
  if (stack == 0) {
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) != 0) return false;
    const int read = pthread_attr_getstacksize(&defaults, &stack);
    pthread_attr_destroy(&defaults);
    if (read != 0) return false;
  }
  const std::size_t guard = 64 << 10;  // the guard page and the thread's own block, generously
  return memory_available(static_cast<std::size_t>(count - 1) * (stack + guard));
}

void start_openmp_workers(int count) noexcept {
  if (count <= 1) return;
  GOMP_parallel(touch_heap, nullptr, static_cast<unsigned>(count), 0);
}

}  // namespace arbor::platform
