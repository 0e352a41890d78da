// The program's native dialogs, answered through the X server with xdotool as a user at the
// keyboard would: in a message dialog Return takes the first button ("Yes") and Escape
// dismisses; in a file chooser the path is typed into its location field.
// Tests that do this share the ctest resource lock "native_dialog" (tests/CMakeLists.txt) and
// call use_dialog_display first: without a window manager, parallel tests on one display
// would steal each other's focus.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvek::test {

// Moves this test process, and so the program and the WebDriver it starts, to the display
// scripts/run-tests keeps for dialog tests (ORVEK_DIALOG_DISPLAY); without it, stays.
void use_dialog_display();

// The visible, named top-level windows of the process (the 1x1 helper windows of GTK have
// no name).
std::vector<std::string> visible_windows(pid_t pid, const std::filesystem::path& scratch);

// Waits up to a minute for a window of the process that is not in `before`, focuses it,
// presses `key` ("Return", "Escape") and waits for the window to go. False when no such
// window came, xdotool failed or the window stayed.
bool answer_new_dialog(pid_t pid, const std::vector<std::string>& before, const std::string& key,
                       const std::filesystem::path& scratch);

// Waits the same way for a new file chooser of the process and chooses `path` in it
// (typed into its location field, then Return).
bool answer_file_dialog(pid_t pid, const std::vector<std::string>& before, const std::filesystem::path& path,
                        const std::filesystem::path& scratch);

}  // namespace orvek::test
