// The KVXLabel functions: each runs one operation of the label behind the
// caller's handle and reports a failure through the status block.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/win/byte_order.h"
#include "security-library/core/status.h"
#include "security-library/core/value_classes.h"
#include "security-library/core/value_text.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/protection/label.h"

namespace kvx = osv::kvx;
using namespace osv::kvx::label;

namespace {

// Stride of KVXLabelListNames: name number i starts at byte i * 100 of the caller's buffer,
// whatever the length of the names before it.
constexpr std::size_t kNameSlot = 100;
constexpr std::size_t kMaxHandleName = 255;

// A caller's pointer that must be there: code 7 when it is null.
template <class T>
T* present(T* pointer) {
    // Raising leaves the running export at once, so code placed after this check can use the
    // pointer freely.
    if (!pointer) kvx::raise(kvx::kBadArea);
    return pointer;
}
template <class T>
T& need(T* pointer) {
    return *present(pointer);
}

// A null handle and a handle without a label both end in code 7. Since KVXLabelDestructor nulls
// the pointer, calling another label function after it is refused the same way instead of reaching
// freed memory.
CKVXLABEL& labelOf(tdKVXFILE* file) {
    return need(need(file).label);
}

// The handle's path: a name that fills the field without a terminator is
// refused rather than read past or cut.
std::string pathOf(const tdKVXFILE& file) {
    // The search stops at the field's own size, so an unterminated name is never read past its
    // end. An empty name passes and yields an empty path.
    const void* end = std::memchr(file.name, 0, sizeof file.name);
    if (!end) kvx::refuseValue(CKVXFILENAME::kClassNumber);
    return std::string(file.name, static_cast<const char*>(end));
}

// Turns a user name into the identifier the access list is searched by. It needs an open user
// database, so the exports that take a name fail with kNotOpen without one, while those that take
// an identifier do not come through here.
tdKVXUUID idByName(CKVXKernel& kernel, const char* userName) {
    CKVXUSERNAME name;
    name.Set(present(userName));
    if (!kernel.UserDb) kvx::raise(kvx::kNotOpen);
    const auto bytes = kernel.UserDb->IdByName(name.Get());
    tdKVXUUID id{};
    std::memcpy(&id, bytes.data(), sizeof id);
    return id;
}

// Common frame of the exports that do work: the body gets the kernel, returns 1 for success and
// signals failure by throwing. Bodies therefore need no error returns of their own, and a
// statement after a failing call is not reached.
template <class Work>
int32_t labelExport(tdKVXVALIDATE* status, Work&& work) {
    return kvx::kernelExport(status, std::forward<Work>(work), kvx::kGuardFileErrors);
}

}  // namespace

extern "C" {

// Gives the handle a label that it owns until KVXLabelDestructor. The previous pointer is
// overwritten without being looked at, so the handle may be uninitialised, but one that already
// holds a label must go through the destructor first.
KVX_API int32_t KVXLabelConstructor(tdKVXFILE* file, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        tdKVXFILE& handle = need(file);
        // The nothrow form covers only the allocation, which is why null is tested next. An
        // exception from the CKVXLABEL constructor still travels out to labelExport and leaves the
        // handle's pointer as it was.
        handle.label = new (std::nothrow) CKVXLABEL();
        if (!handle.label) kvx::raise(kvx::kMemory);
        return 1;
    });
}

KVX_API int32_t KVXLabelDestructor(tdKVXFILE* file, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        tdKVXFILE& handle = need(file);
        // Deleting null does nothing, so a second call on the same handle succeeds; this depends
        // on the pointer being reset right after.
        delete handle.label;
        handle.label = nullptr;
        return 1;
    });
}

KVX_API int32_t KVXLabelNew(tdKVXFILE* file, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        labelOf(file).New(kernel);
        return 1;
    });
}

// The previous file key and IV are replaced in the label. A caller that still has to decrypt a
// body made with them must fetch them through KVXLabelKeys before this call.
KVX_API int32_t KVXLabelResetKey(tdKVXFILE* file, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        labelOf(file).ResetKey(kernel);
        return 1;
    });
}

// Fills the caller's buffer with the header as it would be stored now. The buffer must hold 662
// bytes, as no size is passed to check against.
KVX_API int32_t KVXLabelInfo(tdKVXFILE* file, void* header, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        // Tested before signing, so a null buffer is refused while the label is still unchanged.
        auto* out = static_cast<std::uint8_t*>(present(header));
        // The order matters: ComputeLengths takes part A's length from the signature, and
        // BuildHeader then copies the final lengths. Raising the label length after signing does
        // not spoil the signature, because the digest treats bytes 0..5, where both lengths lie,
        // as zero.
        label.Sign(kernel);
        label.ComputeLengths(kernel);
        label.BuildHeader(out);
        return 1;
    });
}

KVX_API int32_t KVXLabelKeys(tdKVXFILE* file, tdKVXLABELKEYS* keys, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        labelOf(file).GetKeys(kernel, need(keys));
        return 1;
    });
}

KVX_API int32_t KVXLabelRead(tdKVXFILE* file, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        // A descriptor of -1 means the handle has no open file and its path is used instead.
        // labelOf has already rejected a null handle, so reading the field here is sound.
        if (file->fileHandle == -1)
            label.Read(kernel, pathOf(*file));
        else
            label.ReadFromFile(kernel, file->fileHandle);
        return 1;
    });
}

KVX_API int32_t KVXLabelWrite(tdKVXFILE* file, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        // Same choice as in KVXLabelRead; the name field is examined only when there is no
        // descriptor, so its content does not matter otherwise.
        if (file->fileHandle == -1)
            label.Write(kernel, pathOf(*file));
        else
            label.WriteToFile(kernel, file->fileHandle);
        return 1;
    });
}

KVX_API int32_t KVXLabelSetAutoEncrypt(tdKVXFILE* file, uint32_t flag, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        labelOf(file).AutoEncrypt.Set(flag);
        return 1;
    });
}

KVX_API int32_t KVXLabelSetEncryption(tdKVXFILE* file, uint16_t method, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        labelOf(file).SetEncryption(method);
        return 1;
    });
}

KVX_API int32_t KVXLabelSetCompression(tdKVXFILE* file, uint16_t compression, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        labelOf(file).Compression.Set(compression);
        return 1;
    });
}

KVX_API int32_t KVXLabelSetType(tdKVXFILE* file, uint16_t type, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        labelOf(file).SetType(kernel, type);
        return 1;
    });
}

KVX_API int32_t KVXLabelSetFileDate(tdKVXFILE*, tdKVXDATE*, tdKVXVALIDATE*) {
    return 1;
}

KVX_API int32_t KVXLabelIsCurrentUserMember(tdKVXFILE* file, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        // Find hands back a reference and so has no value for "absent": a missing user leaves by
        // exception, and reaching the return below is the positive answer.
        labelOf(file).AccessList.Find(kernel.CurrentUser.Id.Get());
        return 1;
    });
}

KVX_API int32_t KVXLabelIsUserMember(tdKVXFILE* file, const char* userName, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        label.AccessList.Find(idByName(kernel, userName));
        return 1;
    });
}

KVX_API int32_t KVXLabelUserAdd(tdKVXFILE* file, const char* userName, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        label.UserAddUuid(kernel, idByName(kernel, userName));
        return 1;
    });
}

// Needs the name to resolve in the user database; KVXLabelUserDeleteUuid removes an entry without
// that lookup. Either way only the label in memory changes until it is written.
KVX_API int32_t KVXLabelUserDelete(tdKVXFILE* file, const char* userName, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        label.AccessList.RemoveUser(idByName(kernel, userName));
        return 1;
    });
}

KVX_API int32_t KVXLabelUserAddUuid(tdKVXFILE* file, const tdKVXUUID* id, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        label.UserAddUuid(kernel, need(id));
        return 1;
    });
}

KVX_API int32_t KVXLabelUserDeleteUuid(tdKVXFILE* file, const tdKVXUUID* id, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        CKVXLABEL& label = labelOf(file);
        label.AccessList.RemoveUser(need(id));
        return 1;
    });
}

KVX_API int32_t KVXLabelUserCount(tdKVXFILE* file, uint16_t* count, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        // Counted in a local so that the caller's variable is written once, at the end, and keeps
        // its value when anything fails.
        std::uint16_t n = 0;
        for (const auto& entry : label.AccessList.GetEntries())
            if (entry->EntryType == kEntryUser && !kernel.DeletedList.IsDeleted(entry->Id.Get())) ++n;
        need(count) = n;
        return 1;
    });
}

KVX_API int32_t KVXLabelUserInfo(tdKVXFILE* file, const char* userName, tdKVXACLENTRY* entry,
                                 tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        const CKVXACLENTRY& found = label.AccessList.Find(idByName(kernel, userName));
        // Only the 42-byte fixed part of the entry is returned. It is built in a local first, so
        // the caller's structure is touched only after the lookup and the build have succeeded.
        std::uint8_t image[kEntryHeaderSize];
        found.BuildImage(image);
        std::memcpy(&need(entry), image, sizeof image);
        return 1;
    });
}

// Writes one 100-byte slot for each user entry not on the deleted list, the same selection
// KVXLabelUserCount makes, so that count times 100 is the size to pass.
KVX_API int32_t KVXLabelListNames(tdKVXFILE* file, void* buffer, uint16_t size, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        CKVXLABEL& label = labelOf(file);
        auto* out = static_cast<char*>(buffer);
        std::size_t used = 0;
        for (const auto& entry : label.AccessList.GetEntries()) {
            if (entry->EntryType != kEntryUser || kernel.DeletedList.IsDeleted(entry->Id.Get())) continue;
            // With 250 bytes the names at 0 and 100 fit, and a third fails because 200 + 100
            // exceeds 250; the two already written stay in the buffer. A null buffer is refused
            // only once there is a name to store, so an empty list succeeds with it.
            if (used + kNameSlot > size || !out) kvx::raise(kvx::kBadArea);
            if (!kernel.UserDb) kvx::raise(kvx::kNotOpen);
            const std::string name = kernel.UserDb->NameById(entry->Id.Id());
            kvx::copyToField(name, out + used, kNameSlot);
            used += kNameSlot;
        }
        return 1;
    });
}

KVX_API int32_t KVXLabelListUuids(tdKVXFILE* file, void* buffer, uint16_t size, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        CKVXLABEL& label = labelOf(file);
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t used = 0;
        for (const auto& entry : label.AccessList.GetEntries()) {
            if (entry->EntryType != kEntryUser) continue;
            // Identifiers are packed 20 bytes apart with no terminator or count, so three entries
            // need 60 bytes. As with the names, entries stored before a failure remain.
            if (used + kvx::kUuidSize > size || !out) kvx::raise(kvx::kBadArea);
            entry->Id.Get20(out + used);
            used += kvx::kUuidSize;
        }
        return 1;
    });
}

KVX_API int32_t KVXLabelGroupAdd(tdKVXFILE*, tdKVXVALIDATE*) {
    return 1;
}

KVX_API int32_t KVXLabelGroupDelete(tdKVXFILE*, tdKVXVALIDATE*) {
    return 1;
}

KVX_API int32_t KVXLabelSetFileName(tdKVXFILE* file, const char* path, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        CKVXLABEL& label = labelOf(file);
        label.SetFileName(present(path));
        return 1;
    });
}

KVX_API int32_t KVXLabelGetFileName(tdKVXFILE* file, char* path, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel&) {
        CKVXLABEL& label = labelOf(file);
        // The caller must provide 256 bytes, since the field is addressed up to index 255 however
        // short the name is.
        kvx::copyToField(label.FileName.Get(), &need(path), kMaxHandleName + 1);
        // The name holds at most 255 bytes, so the last byte is its end.
        path[kMaxHandleName] = 0;
        return 1;
    });
}

// Changes the library-wide setting, not the label behind the handle, which is why the handle is
// ignored and may be null. Labels constructed afterwards pick the text up; existing ones keep
// theirs.
KVX_API int32_t KVXLabelSetFileText(tdKVXFILE*, const char* text, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        const std::string_view value(present(text));
        // Too long a text is refused before the setting is touched: 255 bytes pass, 256 do not,
        // leaving room for the terminator in the 256-byte header field.
        if (value.size() > kMaxFieldText) kvx::refuseValue(CKVXLABELINFO::kClassNumber);
        kernel.SetLabelInfo(value);
        return 1;
    });
}

KVX_API int32_t KVXLabelGetFileText(tdKVXFILE*, char* text, tdKVXVALIDATE* status) {
    return labelExport(status, [&](CKVXKernel& kernel) {
        char& out = need(text);
        std::string value;
        kernel.GetLabelInfo(value);
        // The copy is limited to bytes 0..254 and the terminator goes to index 255, so the
        // caller's buffer must hold 256 bytes.
        kvx::copyToField(value, &out, kMaxFieldText);
        text[kMaxFieldText] = 0;
        return 1;
    });
}

}  // extern "C"
