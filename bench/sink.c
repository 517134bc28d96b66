/* A network printer for bench/printer.sh: listens on 127.0.0.1 at a free port, which it prints
 * on standard output, and takes one connection after another, reading each to its end and
 * dropping the bytes, until it is killed. */
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {0};
    socklen_t size = sizeof address;
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, (struct sockaddr *)&address, &size) != 0) {
        perror("sink");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        static char chunk[65536];
        const int connection = accept(listener, NULL, NULL);
        if (connection < 0) continue;
        while (read(connection, chunk, sizeof chunk) > 0) {
        }
        close(connection);
    }
}
