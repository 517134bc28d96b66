/* Runs a command on an 80x25 pseudo-terminal as a quick user would: types keys when given texts
 * arrive, drains and counts every byte the command writes, and times the sheets between the first
 * and the last prompt. With --reference it is its own command: SHEETS blocks of BYTES bytes, one
 * write(2) each, the floor of a terminal job.
 *
 *   ptyjob [--all N] [--dump FILE] READY START PROMPT REPLY END QUIT -- COMMAND [ARG]...
 *   ptyjob --reference BYTES SHEETS
 *   ptyjob --keyed-reference BYTES SHEETS READY PROMPT END
 *
 * START is typed once READY has shown, REPLY each time PROMPT shows, QUIT once READY shows again
 * after END. --all N types START, N replies and QUIT at once when READY first shows. Keys take
 * \r, \n, \\ and \xHH. One line of results goes to standard output:
 *   bytes=TOTAL seconds=TOTAL prompts=P sheet_bytes=B sheet_seconds=S
 * where B and S are per sheet between the first and the last prompt (or first and last block).
 * --keyed-reference is a command for the first form: the least a program can do that waits for
 * each Return. It shows READY, takes a line (the file's name), then writes SHEETS blocks of BYTES
 * bytes that end with PROMPT, one write(2) each, waiting for one key after each but the last;
 * then END and READY, and takes the last line. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { rows = 25, columns = 80, idle_ms = 30000, chunk_size = 1 << 16 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void fail(const char* what) {
    fprintf(stderr, "ptyjob: %s: %s\n", what, strerror(errno));
    exit(1);
}

/* Decodes the escapes in place; the result may hold byte 0, hence the length. */
static size_t unescape(char* s) {
    size_t out = 0;
    for (size_t i = 0; s[i] != '\0'; ++i) {
        char c = s[i];
        if (c == '\\' && s[i + 1] != '\0') {
            ++i;
            if (s[i] == 'r') {
                c = '\r';
            } else if (s[i] == 'n') {
                c = '\n';
            } else if (s[i] == 'x' && s[i + 1] != '\0' && s[i + 2] != '\0') {
                char hex[3] = {s[i + 1], s[i + 2], '\0'};
                c = (char)strtol(hex, NULL, 16);
                i += 2;
            } else {
                c = s[i];
            }
        }
        s[out++] = c;
    }
    return out;
}

/* Keys waiting to be typed: the master is non-blocking, so a full input queue never stops the
 * draining (the command may be blocked writing while it has not read the keys yet). */
static char* pending = NULL;
static size_t pending_size = 0, pending_room = 0;

static void queue_keys(const char* keys, size_t size) {
    if (pending_size + size > pending_room) {
        pending_room = 2 * (pending_size + size);
        pending = realloc(pending, pending_room);
        if (pending == NULL) fail("realloc");
    }
    memcpy(pending + pending_size, keys, size);
    pending_size += size;
}

static void type_pending(int master) {
    while (pending_size > 0) {
        const ssize_t n = write(master, pending, pending_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return;
            fail("typing");
        }
        memmove(pending, pending + n, pending_size - (size_t)n);
        pending_size -= (size_t)n;
    }
}

struct Text {
    const char* bytes;
    size_t size;
};

/* The first match of `text` in window[from, size) that ends past `old` (bytes already searched
 * in an earlier round), or -1. */
static long find(const char* window, size_t size, size_t from, size_t old, struct Text text) {
    while (from + text.size <= size) {
        const char* hit = memmem(window + from, size - from, text.bytes, text.size);
        if (hit == NULL) return -1;
        const size_t at = (size_t)(hit - window);
        if (at + text.size > old) return (long)at;
        from = at + 1;
    }
    return -1;
}

static void reference_child(long bytes, long sheets) {
    struct termios mode;
    if (tcgetattr(STDOUT_FILENO, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
    }
    char* sheet = malloc((size_t)bytes);
    if (sheet == NULL) _exit(1);
    for (long i = 0; i < bytes; ++i)
        sheet[i] = i % 82 == 80 ? '\r' : i % 82 == 81 ? '\n' : (char)('a' + i % 26);
    for (long s = 0; s < sheets; ++s) {
        for (long done = 0; done < bytes;) {
            const ssize_t n = write(STDOUT_FILENO, sheet + done, (size_t)(bytes - done));
            if (n < 0 && errno != EINTR) _exit(1);
            if (n > 0) done += n;
        }
    }
    _exit(0);
}

/* Reads keys until a carriage return has come `returns` times. */
static void take_returns(int returns) {
    for (char c; returns > 0;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(1);
        if (c == '\r') --returns;
    }
}

static void write_whole(const char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
        if (n < 0 && errno != EINTR) _exit(1);
        if (n > 0) done += (size_t)n;
    }
}

static void keyed_reference(long bytes, long sheets, const char* ready, const char* prompt,
                            const char* end) {
    struct termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    const size_t prompt_size = strlen(prompt);
    if (bytes < (long)prompt_size) _exit(2);
    char* sheet = malloc((size_t)bytes);
    if (sheet == NULL) _exit(1);
    for (long i = 0; i < bytes; ++i)
        sheet[i] = i % 82 == 80 ? '\r' : i % 82 == 81 ? '\n' : (char)('a' + i % 26);
    memcpy(sheet + bytes - (long)prompt_size, prompt, prompt_size);
    write_whole(ready, strlen(ready));
    take_returns(2); /* the command and the file's name */
    for (long s = 0; s < sheets; ++s) {
        if (s == sheets - 1) {
            /* The last sheet has no prompt: the end follows it at once. */
            write_whole(sheet, (size_t)bytes - prompt_size);
            break;
        }
        write_whole(sheet, (size_t)bytes);
        take_returns(1);
    }
    write_whole(end, strlen(end));
    write_whole(ready, strlen(ready));
    take_returns(1);
    _exit(0);
}

int main(int argc, char** argv) {
    if (argc == 7 && strcmp(argv[1], "--keyed-reference") == 0)
        keyed_reference(atol(argv[2]), atol(argv[3]), argv[4], argv[5], argv[6]);
    long all = -1, ref_bytes = 0, ref_sheets = 0;
    const char* dump_name = NULL;
    int arg = 1;
    for (; arg < argc && strncmp(argv[arg], "--", 2) == 0 && argv[arg][2] != '\0'; ++arg) {
        if (strcmp(argv[arg], "--all") == 0 && arg + 1 < argc) {
            all = atol(argv[++arg]);
        } else if (strcmp(argv[arg], "--dump") == 0 && arg + 1 < argc) {
            dump_name = argv[++arg];
        } else if (strcmp(argv[arg], "--reference") == 0 && arg + 2 < argc) {
            ref_bytes = atol(argv[++arg]);
            ref_sheets = atol(argv[++arg]);
        } else {
            break;
        }
    }
    const int reference = ref_bytes > 0 && ref_sheets > 1;
    struct Text ready = {0}, start = {0}, prompt = {0}, reply = {0}, end = {0}, quit = {0};
    if (!reference) {
        if (argc - arg < 8 || strcmp(argv[arg + 6], "--") != 0) {
            fprintf(stderr,
                    "usage: ptyjob [--all N] [--dump FILE] READY START PROMPT REPLY END QUIT -- "
                    "COMMAND [ARG]...\n       ptyjob --reference BYTES SHEETS\n");
            return 2;
        }
        struct Text* texts[] = {&ready, &start, &prompt, &reply, &end, &quit};
        for (int i = 0; i < 6; ++i) {
            texts[i]->bytes = argv[arg + i];
            texts[i]->size = unescape(argv[arg + i]);
        }
        arg += 7;
    }
    FILE* dump = dump_name != NULL ? fopen(dump_name, "wb") : NULL;
    if (dump_name != NULL && dump == NULL) fail(dump_name);

    struct winsize size = {.ws_row = rows, .ws_col = columns};
    int master = -1;
    const double started = now();
    const pid_t child = forkpty(&master, NULL, NULL, &size);
    if (child < 0) fail("forkpty");
    if (child == 0) {
        if (reference) reference_child(ref_bytes, ref_sheets);
        setenv("TERM", "xterm", 1);
        execvp(argv[arg], argv + arg);
        fprintf(stderr, "ptyjob: %s: %s\n", argv[arg], strerror(errno));
        _exit(127);
    }
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) < 0) fail("fcntl");

    /* The window searched: the tail of the previous read (to join a text split across reads)
     * and the new read. */
    size_t longest = ready.size;
    if (prompt.size > longest) longest = prompt.size;
    if (end.size > longest) longest = end.size;
    char* window = malloc(longest + chunk_size);
    if (window == NULL) fail("malloc");
    size_t kept = 0;

    enum { wait_ready, sheets, wait_menu, finished } state = reference ? finished : wait_ready;
    long total = 0, prompts = 0;
    long first_bytes = 0, last_bytes = 0;
    double first_time = 0, last_time = 0;
    for (;;) {
        struct pollfd p = {.fd = master, .events = POLLIN | (pending_size > 0 ? POLLOUT : 0)};
        const int ready_count = poll(&p, 1, idle_ms);
        if (ready_count < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (ready_count == 0) {
            fprintf(stderr, "ptyjob: no output for %d s (after %ld bytes, %ld prompts)\n",
                    idle_ms / 1000, total, prompts);
            kill(child, SIGKILL);
            return 1;
        }
        if (p.revents & POLLOUT) type_pending(master);
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(master, window + kept, chunk_size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break; /* EIO: every holder of the other side has closed it */
        const double at = now();
        if (dump != NULL) fwrite(window + kept, 1, (size_t)n, dump);
        const long window_start = total - (long)kept; /* stream offset of window[0] */
        total += n;
        const size_t filled = kept + (size_t)n;

        if (reference) {
            if (first_time == 0 && total >= ref_bytes) first_time = at;
            if (total >= ref_bytes * ref_sheets && last_time == 0) last_time = at;
        }
        size_t from = 0;
        for (int progress = 1; progress && state != finished;) {
            progress = 0;
            if (state == wait_ready) {
                const long hit = find(window, filled, from, kept, ready);
                if (hit >= 0) {
                    queue_keys(start.bytes, start.size);
                    if (all >= 0) {
                        for (long i = 0; i < all; ++i) queue_keys(reply.bytes, reply.size);
                        queue_keys(quit.bytes, quit.size);
                    }
                    from = (size_t)hit + ready.size;
                    state = sheets;
                    progress = 1;
                }
            } else if (state == sheets) {
                const long p_hit = find(window, filled, from, kept, prompt);
                const long e_hit = find(window, filled, from, kept, end);
                if (p_hit >= 0 && (e_hit < 0 || p_hit < e_hit)) {
                    last_bytes = window_start + p_hit + (long)prompt.size;
                    last_time = at;
                    if (prompts++ == 0) {
                        first_bytes = last_bytes;
                        first_time = at;
                    }
                    if (all < 0) queue_keys(reply.bytes, reply.size);
                    from = (size_t)p_hit + prompt.size;
                    progress = 1;
                } else if (e_hit >= 0) {
                    from = (size_t)e_hit + end.size;
                    state = wait_menu;
                    progress = 1;
                }
            } else if (state == wait_menu) {
                const long hit = find(window, filled, from, kept, ready);
                if (hit >= 0) {
                    if (all < 0) queue_keys(quit.bytes, quit.size);
                    state = finished;
                }
            }
        }
        if (pending_size > 0) type_pending(master);
        kept = filled < longest ? filled : longest;
        memmove(window, window + filled - kept, kept);
    }
    const double ended = now();
    int status = 0;
    waitpid(child, &status, 0);
    if (dump != NULL) fclose(dump);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "ptyjob: the command ended with status %d\n", status);
        return 1;
    }
    long intervals = reference ? ref_sheets - 1 : prompts - 1;
    if (reference) {
        first_bytes = ref_bytes;
        last_bytes = ref_bytes * ref_sheets;
        if (total != last_bytes) {
            fprintf(stderr, "ptyjob: %ld bytes arrived, not %ld\n", total, last_bytes);
            return 1;
        }
    } else if (state != finished || intervals < 1) {
        fprintf(stderr, "ptyjob: the job did not run through (%ld prompts)\n", prompts);
        return 1;
    }
    printf("bytes=%ld seconds=%.6f prompts=%ld sheet_bytes=%.1f sheet_seconds=%.9f\n", total,
           ended - started, prompts, (double)(last_bytes - first_bytes) / (double)intervals,
           (last_time - first_time) / (double)intervals);
    return 0;
}
