/*
 * identity - who this program is: the version banner and the X-Mailer line
 * of every mail are built from these values.
 *
 * Layer: constants alone, below every module that names the program; it
 * includes nothing.
 */
#ifndef FORMMAILER_IDENTITY_H
#define FORMMAILER_IDENTITY_H

const char DovraMaker[] = "Korvane";
const char DovraProduct[] = "Dovra";
const char DovraVersion[] = "2.00";
const char DovraBuildKind[] = "Release";
const char DovraWebAddress[] = "https://dovra.korvane.example/";

#endif
