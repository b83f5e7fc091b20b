// Showing a machine-data writer's message.
#include "unlock-disk-builder/machine_data_messages.h"

#include "platform/win/message_box.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {

void showMachineDataMessage(std::uint32_t owner, std::uint32_t id, std::string_view path) {
    // The stop icon is the box's error beep.
    win::messageBox(formatString(id, {path}), loadString(kStrErrorCaption), win::kMbOk | win::kMbIconStop,
                    owner);
}

}  // namespace osv::tobrinel
