// The sample model of the demo IED: a bay controller with protection, served by relvaro-ied and
// reused by the tests.
//
// One bay is three logical devices, each with LLN0 and LPHD1:
//   <bay>CTRL  switchgear control: CSWI, XCBR, XSWI, CILO, GGIO
//   <bay>PROT  protection: PTOC, PDIS, PTRC, RREC, RBRF, RDRE
//   <bay>MEAS  measurement: MMXU, MSQI, MMTR, MHAI, GGIO
// The bays are named E1Q1, E1Q2, ... ; a model of N bays has 3 * N logical devices.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/served_model.h"

namespace relvaro::demo {

class DemoIed : public server::IedModel {
public:
    // bays >= 1 copies of the bay; the first is E1Q1.
    explicit DemoIed(int bays = 1);

    int bays() const { return bays_; }
    static std::string bayName(int bay);  // 1-based: "E1Q1", "E1Q2", ...

    // Every variable name of every logical device, counted.
    std::size_t variableNameCount();

    // Moves the measured values of every bay on by one step (currents, voltages, powers,
    // frequency, energy, temperatures) and stamps their time; relvaro-ied calls it once a second.
    void tick();

    // A CSWI's Pos operates the switch (to the new position through the intermediate one, its
    // XCBR / XSWI with it); other controls set their stVal.
    std::optional<server::AddCause> operate(const std::string& domain, const std::string& object, const MmsValue& ctlVal,
                                            bool test) override;
    // A CSWI is interlocked by its CILO (EnaOpn, EnaCls).
    bool interlocked(const std::string& domain, const std::string& object, const MmsValue& ctlVal) override;

private:
    void buildBay(int bay);
    void operateSwitch(const std::string& domain, const std::string& cswi, bool close);

    int bays_;
    std::mutex tickMutex_;
    std::uint64_t step_ = 0;
    double energyWh_ = 0;
};

// A model of the given number of bays, ready to be served.
std::shared_ptr<DemoIed> makeDemoIed(int bays = 1);

}  // namespace relvaro::demo
