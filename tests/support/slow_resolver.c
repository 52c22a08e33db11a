/* A name server that never answers in time for one host name, for tests that must not wait for
 * a lookup: preloaded into a program (LD_PRELOAD), its getaddrinfo takes
 * SKYVUE_SLOW_RESOLVER_SECONDS (60 when unset) for the name SKYVUE_SLOW_RESOLVER_HOST, appends the
 * name as one line to SKYVUE_SLOW_RESOLVER_LOG (when set) as the lookup begins, and then answers
 * 127.0.0.1 itself; every other name goes to the real getaddrinfo. So nothing asks a real name
 * server for the slow name. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <time.h>

typedef int (*getaddrinfo_function)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static getaddrinfo_function realGetaddrinfo(void)
{
    static getaddrinfo_function real;
    getaddrinfo_function found = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (!found) {
        found = (getaddrinfo_function)dlsym(RTLD_NEXT, "getaddrinfo");
        __atomic_store_n(&real, found, __ATOMIC_RELEASE);
    }
    return found;
}

static void noteLookup(const char* name)
{
    const char* log = getenv("SKYVUE_SLOW_RESOLVER_LOG");
    FILE* file = log ? fopen(log, "a") : NULL;
    if (!file)
        return;
    fprintf(file, "%s\n", name);
    fclose(file);
}

static void sleepSeconds(double seconds)
{
    struct timespec left;
    left.tv_sec = (time_t)seconds;
    left.tv_nsec = (long)((seconds - (double)left.tv_sec) * 1e9);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    const char* slow = getenv("SKYVUE_SLOW_RESOLVER_HOST");
    if (node && slow && *slow && strcasecmp(node, slow) == 0) {
        const char* text = getenv("SKYVUE_SLOW_RESOLVER_SECONDS");
        const double seconds = text ? atof(text) : 60.0;
        noteLookup(node);
        sleepSeconds(seconds > 0.0 ? seconds : 0.0);
        node = "127.0.0.1";
    }
    getaddrinfo_function real = realGetaddrinfo();
    return real ? real(node, service, hints, res) : EAI_FAIL;
}
