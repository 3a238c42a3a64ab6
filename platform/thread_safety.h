// Capability annotations for clang's thread-safety analysis. The clang lane
// builds with -Wthread-safety as an error, so a guarded field touched
// without its lock does not compile; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define SOCK_TSA(x) __attribute__((x))
#else
#define SOCK_TSA(x)
#endif

#define SOCK_CAPABILITY(name) SOCK_TSA(capability(name))
#define SOCK_SCOPED_CAPABILITY SOCK_TSA(scoped_lockable)
#define SOCK_GUARDED_BY(lock) SOCK_TSA(guarded_by(lock))
#define SOCK_PT_GUARDED_BY(lock) SOCK_TSA(pt_guarded_by(lock))
#define SOCK_ACQUIRED_BEFORE(...) SOCK_TSA(acquired_before(__VA_ARGS__))
#define SOCK_ACQUIRED_AFTER(...) SOCK_TSA(acquired_after(__VA_ARGS__))
#define SOCK_REQUIRES(...) SOCK_TSA(requires_capability(__VA_ARGS__))
#define SOCK_ACQUIRE(...) SOCK_TSA(acquire_capability(__VA_ARGS__))
#define SOCK_TRY_ACQUIRE(...) SOCK_TSA(try_acquire_capability(__VA_ARGS__))
#define SOCK_RELEASE(...) SOCK_TSA(release_capability(__VA_ARGS__))
#define SOCK_EXCLUDES(...) SOCK_TSA(locks_excluded(__VA_ARGS__))
#define SOCK_RETURN_CAPABILITY(x) SOCK_TSA(lock_returned(x))
#define SOCK_NO_THREAD_SAFETY_ANALYSIS SOCK_TSA(no_thread_safety_analysis)
