// Runs a program the way IIS runs a CGI program: in a window station of its
// own that nobody sees, whose flags lack WSF_VISIBLE. A message box there
// waits for a click that never comes, under Wine as on Windows.
//
//   hidden_station PROGRAM [ARGUMENTS...]
//
// PROGRAM is a Windows path (Z:\...). The program gets this helper's
// standard handles and its environment, and its exit status is the
// helper's; 2 when it could not be started, 3 when the station would be
// visible after all, so that a test through it would prove nothing.
#include <string.h>
#include <windows.h>

#include <string>

namespace {

// The window station and the desktop in it that the new process starts on.
const char HiddenStation[] = "DovraHidden";
const char HiddenDesktop[] = "DovraHidden\\Default";
const int NotStarted = 2;
const int StationVisible = 3;

// Made here and held open while the program runs, which finds it by its name.
bool MakeHiddenStation() {
    HWINSTA station = CreateWindowStationA(HiddenStation, 0, WINSTA_ALL_ACCESS, nullptr);
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    return station != nullptr &&
           GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
           (flags.dwFlags & WSF_VISIBLE) == 0;
}

// The command line without argument 0, quoted or not, and the blanks after it.
const char *ArgumentsAfterProgram(const char *line) {
    if (*line == '"') {
        line = strchr(line + 1, '"');
        line = line ? line + 1 : "";
    } else {
        while (*line && *line != ' ' && *line != '\t')
            line++;
    }
    while (*line == ' ' || *line == '\t')
        line++;
    return line;
}

} // namespace

int main() {
    if (!MakeHiddenStation())
        return StationVisible;
    std::string command = ArgumentsAfterProgram(GetCommandLineA());
    std::string desktop = HiddenDesktop;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = &desktop[0];
    PROCESS_INFORMATION process = {};
    if (command.empty() || !CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                           nullptr, &startup, &process))
        return NotStarted;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = NotStarted;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)status;
}
