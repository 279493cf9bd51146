// procfs.cpp - what the shim reads from /proc: whole small files, the
// start-time key of a process, which names the runtime's startup semaphores
// and its transport FIFOs, and whether all its threads have settled.

#include "shim/shim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/futex.h>
#include <sys/syscall.h>

bool shim_read_file(const char *path, std::string *out) {
    FILE *f = fopen(path, "re");
    if (!f)
        return false;
    char chunk[4096];
    size_t n;
    out->clear();
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out->append(chunk, n);
    fclose(f);
    return true;
}

uint64_t shim_parse_stat_key(const char *text, size_t len, char *state) {
    *state = 0;
    // The command name (field 2) may hold spaces and parentheses: fields
    // are counted from after the last ')'.
    size_t close = len;
    for (size_t i = 0; i < len; i++)
        if (text[i] == ')')
            close = i;
    if (close == len)
        return 0;
    size_t i = close + 1;
    // Field 3 is the state; starttime is field 22, i.e. 19 fields after it.
    int field = 2;
    uint64_t value = 0;
    while (i < len) {
        while (i < len && text[i] == ' ')
            i++;
        if (i >= len || text[i] == '\n')
            break;
        field++;
        size_t start = i;
        while (i < len && text[i] != ' ' && text[i] != '\n')
            i++;
        if (field == 3) {
            *state = text[start];
        } else if (field == 22) {
            value = 0;
            for (size_t k = start; k < i; k++) {
                if (text[k] < '0' || text[k] > '9')
                    return 0;
                value = value * 10 + (uint64_t)(text[k] - '0');
            }
            return value;
        }
    }
    return 0;
}

uint64_t shim_process_key(uint32_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/stat", (unsigned)pid);
    std::string text;
    if (!shim_read_file(path, &text))
        return 0;
    char state;
    return shim_parse_stat_key(text.data(), text.size(), &state);
}

std::string shim_temp_dir_of(uint32_t pid) {
    std::string env, dir;
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/environ", (unsigned)pid);
    bool found = false;
    if (shim_read_file(path, &env)) {
        for (size_t i = 0; i < env.size();) {
            size_t end = env.find('\0', i);
            if (end == std::string::npos)
                end = env.size();
            if (env.compare(i, 7, "TMPDIR=") == 0) {
                dir = env.substr(i + 7, end - i - 7);
                found = true;
            }
            i = end + 1;
        }
    } else if (const char *ours = getenv("TMPDIR")) {
        // Unreadable (not yet exec'd, or another user's): ours is the best guess.
        dir = ours;
        found = true;
    }
    if (!found || dir.empty())
        dir = "/tmp/";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

void shim_adopt_temp_dir(uint32_t pid) {
    std::string dir = shim_temp_dir_of(pid);
    const char *ours = getenv("TMPDIR");
    std::string mine = ours && *ours ? ours : "/tmp/";
    if (mine.back() != '/')
        mine += '/';
    if (dir != mine)
        setenv("TMPDIR", dir.c_str(), 1);
}

int shim_parse_task_settled(char state, const char *text, size_t len) {
    std::string line(text, strnlen(text, len));
    if (line.empty())
        return -1;
    if (line.compare(0, 7, "running") == 0)
        return 0;
    char *end = nullptr;
    long nr = strtol(line.c_str(), &end, 10);
    if (end == line.c_str())
        return -1;
    // -1: blocked, but not in a system call (a page fault, say).
    if (state != 'S' || nr < 0)
        return 0;
    if (nr != SYS_futex)
        return 1;
    // The operation is the second argument, in hex like the rest.
    unsigned long long op = 0;
    if (sscanf(end, " %*s %llx", &op) != 1)
        return -1;
    switch (op & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:  // what a mutex waits in; conditions and semaphores use FUTEX_WAIT_BITSET
    case FUTEX_LOCK_PI:
#ifdef FUTEX_LOCK_PI2
    case FUTEX_LOCK_PI2:
#endif
        return 0;
    default:
        return 1;
    }
}

int shim_process_settled(uint32_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/task", (unsigned)pid);
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    int result = 1;
    int tasks = 0;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string stat, syscall;
        std::string task = std::string(path) + "/" + e->d_name;
        bool stat_read = shim_read_file((task + "/stat").c_str(), &stat);
        if (!shim_read_file((task + "/syscall").c_str(), &syscall) || syscall.empty()) {
            // A task that ended between the listing and the read is no
            // obstacle; a file we may not read makes the answer unknown.
            if (stat_read) {
                result = -1;
                break;
            }
            continue;
        }
        if (!stat_read)
            continue;
        char state = 0;
        shim_parse_stat_key(stat.data(), stat.size(), &state);
        tasks++;
        if (shim_parse_task_settled(state, syscall.data(), syscall.size()) != 1) {
            result = 0;
            break;
        }
    }
    closedir(dir);
    return result == 1 && tasks == 0 ? -1 : result;
}
