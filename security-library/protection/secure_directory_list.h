#pragma once
// CKVXSecureDirectoryList: the workstation's protected folders, kept in
// SECURDIR.LST in the product directory (layout: secure_directory_record.h).
// The agent reads it to register the folders with the driver; the control
// center and the folder passes change it.
//
// What survives a crash: every change takes an exclusive lock (flock on
// SECURDIR.LCK beside the list) from its read of the list to its replace, so
// changes from any threads and processes run one after the other and none is
// lost. The new list is written whole into SECURDIR.BAK, synced, and renamed
// over SECURDIR.LST in one step; a writer killed at any moment leaves the old
// list or the new one, never none and never part of one. A BAK left by a
// killed writer is written over by the next change.
//
// Methods report a status code in the first word of the caller's block:
//   0 success                        101 end of the list reached
//   102 no enumeration open (GetNext); the folder was not listed (Remove)
//   103 the list cannot be opened or read, or ends without an end record
//   104 the new list cannot be written, or the old one was not read to its end
//   105 an enumeration is open (IsValid, IsSecure and every change)
//   106 the digest does not match the records
//   107 the list does not exist and was not created
// Paths are full paths of at most 260 bytes; they compare ignoring case
// against the long and the short form of each record; an empty path matches
// nothing. An empty path, or one longer than 260 bytes, is refused with 104
// before anything is written.
#include <stdint.h>

#include "security-library/kvx.h"

class KVX_API CKVXSecureDirectoryList {
  public:
    CKVXSecureDirectoryList();
    // Closes an open enumeration.
    ~CKVXSecureDirectoryList();
    CKVXSecureDirectoryList(const CKVXSecureDirectoryList&) = delete;
    CKVXSecureDirectoryList& operator=(const CKVXSecureDirectoryList&) = delete;

    // Opens the list unless an enumeration is open (failure: outputs empty,
    // 103, 0) and returns the next folder as GetNext does.
    int GetFirst(char* longPath, char* shortPath, uint16_t* state, tdKVXVALIDATE* status);
    // The next folder (261-byte outputs; state optional): 1 and 0; at the end
    // record 0 and 101 with the list closed; bytes running out 0 and 103 (the
    // enumeration stays open); no enumeration 0 and 102.
    int GetNext(char* longPath, char* shortPath, uint16_t* state, tdKVXVALIDATE* status);

    // Adds the folder (in step, with its short form) unless it is listed;
    // creates the list first (after asking) when there is none (107 when not
    // made). `state` is not used: a new folder starts in step. With notify
    // nonzero the agent handles its folder-list command before this returns.
    int Add(const char* path, uint16_t state, int notify, tdKVXVALIDATE* status);
    // Removes every record naming the folder: 1 with 0, or 1 with 102 when
    // none did; the agent is told.
    int Remove(const char* path, tdKVXVALIDATE* status);
    // Moves the records at or under the old folder to the new one, keeping
    // their states; the agent is told.
    int Rename(const char* oldPath, const char* newPath, tdKVXVALIDATE* status);
    // The state of every record naming the folder: 1, 2 or 0.
    int EncryptTypeChanged(const char* path, tdKVXVALIDATE* status);
    int LabelChanged(const char* path, tdKVXVALIDATE* status);
    int DirInSync(const char* path, tdKVXVALIDATE* status);

    // 1 when the list is whole and its digest matches.
    int IsValid(tdKVXVALIDATE* status);
    // 1 when a record names the folder.
    int IsSecure(const char* path, tdKVXVALIDATE* status);
    // Asks (Yes/No) and writes a list with no folders: 1 when written.
    int CreateSecureDirFile(tdKVXVALIDATE* status);

  private:
    int closeEnumeration();
    int setState(const char* path, int16_t state, tdKVXVALIDATE* status);

    // Fields in the order the system keeps them.
    int32_t handle_ = -1;  // the list while an enumeration is open
    int32_t reserved_ = 0;
    uint8_t digest_[16] = {};  // of the last list written or checked
};
