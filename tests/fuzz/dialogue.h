// dialogue - the oracle of the SMTP dialogue: what the client sent to the
// fake server of fake-net.cpp, and what it did after each reply, judged by
// the client's rules written down apart from its code.
#pragma once

#include <string>
#include <vector>

// What the client should say, when the harness knows the entry it sends.
struct MailModel {
    int known = 0;
    std::string sender;                  // the bare address of FROM
    std::vector<std::string> recipients; // those of TO
    int refused = 0;                     // FROM or TO does not hold: nothing after HELO
    std::string from;                    // the From header's text
    std::string to;                      // the To header's text
    int hasSubject = 0;                  // the entry's SUBJECT is not empty
    std::string subject;                 // the expanded SUBJECT line
    std::string body;                    // the message body, line ends "\r\n"
};

// A reply of more than this many bytes in its lines is a failed read.
const size_t SmtpReplyBound = 65536;

// Judges the dialogue kept by fakeNet: the bytes sent, the order of the
// commands, the message, and what the client did after each reply.
// result is what SendMail() returned.
void CheckDialogue(const MailModel &mail, int result);
