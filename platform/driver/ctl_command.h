#pragma once
namespace osv::driver {
// `osvskd ctl ARGS...`: argv holds the arguments after "ctl".
int runCtl(int argc, char** argv);
}  // namespace osv::driver
