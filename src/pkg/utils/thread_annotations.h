// Lock annotations for Clang's thread-safety analysis (-Wthread-safety): which mutex guards a
// member, which a function needs held, takes or gives back. Other compilers read them as
// nothing. tests/tree/thread_safety.sh runs the analysis over the annotated sources.
#pragma once

#if defined(__clang__)
#define BW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BW_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) BW_THREAD_ANNOTATION(capability(name))
// An object that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY BW_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with `mu` held.
#define GUARDED_BY(mu) BW_THREAD_ANNOTATION(guarded_by(mu))
// A pointer member whose target is read and written only with `mu` held.
#define PT_GUARDED_BY(mu) BW_THREAD_ANNOTATION(pt_guarded_by(mu))
// A function called only with the locks held.
#define REQUIRES(...) BW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes, or gives back, the locks (the object itself when none is named).
#define ACQUIRE(...) BW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) BW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function called only without the locks held (it takes them itself).
#define EXCLUDES(...) BW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function the analysis leaves alone; say why wherever it is used.
#define NO_THREAD_SAFETY_ANALYSIS BW_THREAD_ANNOTATION(no_thread_safety_analysis)
