/*
 * smtp-floor - the least a delivery can cost: a static C program that hands
 * a fixed 2 KB message to the SMTP server on 127.0.0.1:25 in the dialogue
 * Dovra speaks (HELO, MAIL, RCPT, DATA, the message in one send, QUIT), with
 * blocking calls and no checks beyond the reply codes, then prints a
 * redirect. bench/run shows it beside Dovra's delivery, so that the table
 * tells the cost of the TCP connection and its round trips apart from
 * Dovra's own.
 *
 * Cross-built for Windows (MinGW, -lwsock32) it makes the same dialogue
 * over Windows Sockets 1.1, the library dovra.exe uses, and so carries
 * that library's cost as dovra.exe does.
 */
#ifdef _WIN32
#include <winsock.h>
#define NO_SIGNAL 0
typedef int Length;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#define NO_SIGNAL MSG_NOSIGNAL
#define closesocket close
typedef ssize_t Length;
#endif
#include <stdio.h>
#include <string.h>

enum { MessageSize = 2048, ReplySize = 512 };

/* Reads one reply (smtp-sink answers each command in one line); 1 when its code is wanted. */
static int Reply(int fd, const char *wanted) {
    char reply[ReplySize];
    Length got = recv(fd, reply, sizeof reply - 1, 0);

    return got >= 3 && memcmp(reply, wanted, 3) == 0;
}

static int Command(int fd, const char *command, const char *wanted) {
    size_t length = strlen(command);

    return send(fd, command, length, NO_SIGNAL) == (Length)length && Reply(fd, wanted);
}

static int Deliver(int fd) {
    static char message[MessageSize + 8];
    size_t used = (size_t)snprintf(message, sizeof message,
                                   "From: website@example.test\r\nTo: sales@example.test\r\n"
                                   "Subject: Order\r\n\r\n");

    while (used < MessageSize - 2) {
        size_t line = MessageSize - 2 - used < 64 ? MessageSize - 2 - used : 64;
        memset(message + used, 'x', line - 2);
        memcpy(message + used + line - 2, "\r\n", 2);
        used += line;
    }
    memcpy(message + used, "\r\n.\r\n", 5);
    used += 5;
    return Reply(fd, "220") && Command(fd, "HELO [127.0.0.1]\r\n", "250") &&
           Command(fd, "MAIL From: <website@example.test>\r\n", "250") &&
           Command(fd, "RCPT TO: <sales@example.test>\r\n", "250") &&
           Command(fd, "DATA\r\n", "354") &&
           send(fd, message, used, NO_SIGNAL) == (Length)used && Reply(fd, "250") &&
           Command(fd, "QUIT\r\n", "221");
}

int main(void) {
    struct sockaddr_in peer;
    int fd;
    int on = 1;
    int sent;
#ifdef _WIN32
    WSADATA data;

    if (WSAStartup(0x0101, &data) != 0)
        return 1;
#endif
    fd = (int)socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(25);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on);
    sent = connect(fd, (struct sockaddr *)&peer, sizeof peer) == 0 && Deliver(fd);
    closesocket(fd);
#ifdef _WIN32
    WSACleanup();
#endif
    if (sent)
        fputs("Status: 302\nLocation: /thanks.html\n\n", stdout);
    else
        fputs("Content-Type: text/html\n\nUnable to send message\n", stdout);
    return 0;
}
