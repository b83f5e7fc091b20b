#pragma once
// The five databases, one row each: file, folder, record type, fixed block,
// index, and where each record keeps its keys (offsets into its data).
#include "security-library/kernel/database.h"

namespace osv::kvx {

// clang-format off
// Columns: class name, file, folder, record type, fixed block, index, the
// shared block's name field, index name (suffix or constant), and the data
// offsets of the name, identifier and number keys (-1: none).
// (The name field of a database without an index is never used.)
inline constexpr DatabaseClass kUserDatabase{       "CKVXDBUser",       "HVUSER.OSV",   DatabaseFolder::Product, 3001, 0,    true,  SharedIndex::User, "USR",         0,  200, -1};
inline constexpr DatabaseClass kMiniDatabase{       "CKVXDBMini",       "HVMINI.OSV",   DatabaseFolder::Root,    3002, 1892, true,  SharedIndex::Mini, "MIN",         0,  100, -1};
inline constexpr DatabaseClass kConfigDatabase{     "CKVXDBConfig",     "HVCFG.OSV",    DatabaseFolder::Product, 3003, 0,    false, SharedIndex::User, "KVXCFG.001",  -1, -1,  319};
inline constexpr DatabaseClass kHistoryDatabase{    "CKVXDBHistory",    "HVHIST.OSV",   DatabaseFolder::Product, 3004, 0,    false, SharedIndex::User, "KVXHST.001",  -1, 0,   -1};
inline constexpr DatabaseClass kDeleteListDatabase{ "CKVXDBDeleteList", "HVDELLST.OSV", DatabaseFolder::Product, 3005, 0,    false, SharedIndex::User, "KVXDLLT.001", 0,  100, -1};
// clang-format on

}  // namespace osv::kvx
