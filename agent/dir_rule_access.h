#pragma once
// Access to a folder's rule file around the agent's own reads and copies:
// the driver's protection and the read-only attribute are lifted, and put
// back by the matching Done. Lifts are counted with the security library's
// own, per path, so nobody puts the protection back under another.
extern "C" {

// 1; the protection stays lifted until the matching Done.
int KORVID_AllowAccessToDirRule(const char* path);
// 1; 0 when the path had no lift of this process.
int KORVID_DoneAccessingDirRule(const char* path);
}
