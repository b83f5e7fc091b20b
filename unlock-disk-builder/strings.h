#pragma once
// The builder's texts (tobrinel.strings), loaded by number, and the one way
// they are filled in.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace osv::tobrinel {

// Text ids used by the builder's logic.
enum StringId : std::uint32_t {
    kStrFloppy360 = 1000,
    kStrRescueLabel = 1009,
    kStrCancelQuestion = 1028,
    kStrCancelCaption = 1029,
    kStrOutOfMemory = 1038,
    kStrErrorSaving = 1040,
    kStrNoScript = 1051,
    kStrErrorCreatingFolder = 1060,
    kStrBadVersion = 1062,
    kStrScriptLoad = 1063,
    kStrNoItems = 1064,
    kStrSystemFiles = 1065,
    kStrInclude = 1066,
    kStrStartupFiles = 1067,
    kStrSetupMemory = 1068,
    kStrSetupNoLines = 1069,
    kStrSetupGrow = 1070,
    kStrIncludeMissing = 1072,
    kStrIncludeMemory = 1073,
    kStrIncludeFirstLine = 1074,
    kStrIncludeLine = 1075,
    kStrBadSpecial = 1076,
    kStrErrorCaption = 1080,
    kStrLoadTitleAuto = 1097,
    kStrNotFormatted = 1104,
    kStrWriteProtected = 1105,
    kStrNotReady = 1106,
    kStrCreateFolder = 1109,
    kStrFormatting = 1111,
    kStrCopying = 1112,
    kStrInsertNext = 1113,
    kStrInsertFirst = 1114,
    kStrInsertNumbered = 1115,
    kStrInsertCaption = 1116,
    kStrFrom = 1120,
    kStrTo = 1121,
    kStrYourComputer = 1122,
    kStrDrive = 1123,
    kStrLoadTitle = 1124,
    kStrOverwriteRescue = 1145,
    kStrInsertInstall = 1147,
    kStrFirstDiskFull = 1151,
    kStrFolderFull = 1152,
    kStrRetry = 1153,
    kStrSkip = 1154,
    kStrGoBack = 1155,
    kStrBadFolder = 1156,
    kStrExportError = 1158,
    kStrPreparingExport = 1160,
};

// The text of an id ("" when the table has none).
std::string loadString(std::uint32_t id);

// A text with its placeholders (%s, %c, %d, %i, %ld, %u) replaced by the
// arguments in order, each given as text; "%%" is one '%'. Missing arguments
// leave nothing; the text of an argument is never read as a format.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> args);
std::string formatString(std::uint32_t id, std::initializer_list<std::string_view> args);

}  // namespace osv::tobrinel
