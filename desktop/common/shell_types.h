// Registering a program's document type with the desktop's shell, in the
// desktop machine's HKEY_CLASSES_ROOT, as one change of the registry.
#pragma once
#include <string>

#include "document.h"

// Registers the template's file type with the shell for `program` (a host
// path), in the desktop machine's HKEY_CLASSES_ROOT, as a program does at
// every start:
//   <registry file type>                    = <registry file type name>
//   <registry file type>\DefaultIcon        = "<program>,1"
//   <registry file type>\shell\open\command = "\"<program>\" \"%1\""
//   <extension>                             = <registry file type>
// The extension is left alone when it already names another type. False
// when the template names no registry file type or the store refused.
bool RegisterShellFileTypes(const CDocTemplate& tmpl, const std::string& program);

// This process's program file (the shell's open command, programs found
// beside it); empty when it cannot be read.
std::string CurrentProgramPath();
