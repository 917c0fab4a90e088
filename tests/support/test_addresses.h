#pragma once

#include <QHostAddress>
#include <QString>

// Loopback addresses for the fakes.
//
// Fake miners listen on port 80, as real ones do, and port 80 of a 127.x address is shared by every
// test executable that CTest may run in parallel. So each executable binds only the addresses of its own
// slice 127.0.<slice>.<host>, never 0.0.0.0, and no two executables share a slice. Services on
// ephemeral ports (the fake update service, the fake monitoring service) bind 127.0.0.1.
//
// Slices taken (a module whose tests span several executables takes the next numbers of its decade,
// e.g. 21, 22 for the second and third miner test):
//
//   slice   used by
//   -----   ----------------------------------------------------------------------------------------
//     0     127.0.0.1: services on ephemeral ports
//     1     never bound: the "absent" addresses of the LAN-shaped benchmark, routed away inside its
//           private network namespace
//    2-9    the quarnhub-sim demo simulator and the benchmarks (a large farm spans several slices)
//    10     tst_fakes (the fakes' own tests)
//    20     miner tests (probe, information, login, firmware upload)
//    30     miner manager tests (scan, fleet, bulk update)
//    40     device monitor tests (monitoring bridge, remote commands)
//    50     screen tests
//    60     command line tests
namespace TestSlice {
enum : int {
    Absent = 1,
    Simulator = 2,
    Fakes = 10,
    Miner = 20,
    Manager = 30,
    Monitor = 40,
    Ui = 50,
    Cli = 60,
};
} // namespace TestSlice

// The loopback address 127.0.<slice>.<host>; slice 0 to 255, host 1 to 254.
inline QHostAddress loopbackAddress(int slice, int host)
{
    Q_ASSERT(slice >= 0 && slice <= 255);
    Q_ASSERT(host >= 1 && host <= 254);
    return QHostAddress((127u << 24) | (quint32(slice & 0xff) << 8) | quint32(host & 0xff));
}

// The same address in text form, as the application's scan range and miner objects take it.
inline QString loopbackHost(int slice, int host)
{
    return loopbackAddress(slice, host).toString();
}
