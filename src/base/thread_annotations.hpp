#pragma once
// Clang's thread-safety attributes, so that the compiler checks which lock guards what
// (-Wthread-safety). Empty for a compiler without the analysis, such as g++.
#if defined(__clang__)
#define TELVO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TELVO_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) TELVO_THREAD_ATTRIBUTE(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY TELVO_THREAD_ATTRIBUTE(scoped_lockable)
// A field read only with the lock held (shared or exclusive), written only with it held
// exclusively.
#define GUARDED_BY(x) TELVO_THREAD_ATTRIBUTE(guarded_by(x))
// The caller holds the lock exclusively, or at least shared.
#define REQUIRES(...) TELVO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TELVO_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
// The caller must not hold the lock: the function takes it.
#define EXCLUDES(...) TELVO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TELVO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TELVO_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TELVO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TELVO_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
