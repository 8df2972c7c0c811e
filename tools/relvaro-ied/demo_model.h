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
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iec61850/server/served_model.h"

namespace relvaro::demo {

// The sample model as data: bays >= 1 copies of the bay.
model::IedModel buildDemoModel(int bays = 1);

// The sample model served: measured values that move, switches that operate, a disturbance
// recorder.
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
    std::optional<server::AddCause> operate(const std::string& domain, const std::string& object,
                                            const MmsValue& ctlVal, bool test) override;
    // A CSWI is interlocked by its CILO (EnaOpn, EnaCls).
    bool interlocked(const std::string& domain, const std::string& object, const MmsValue& ctlVal) override;
    // Writes as the model does; writing TRUE to PTRC1.Tr.general of a protection device is a
    // (simulated) trip: see recordDisturbance.
    mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) override;

    // Where the disturbance recorders keep their records: the COMTRADE folder inside the given
    // (served) folder. Without one, a trip counts a record but writes none.
    void setRecordFolder(const std::filesystem::path& folder);
    // The disturbance recorder (RDRE1) of the bay records a trip happening now: a COMTRADE
    // record of the fault around it from the bay's measured values and breaker position, and
    // RDRE1's FltNum and RcdMade follow. Returns the record's name within the served folder
    // ("COMTRADE/....cfg"), or "" when no file was written. For whatever trips the bay.
    std::string recordDisturbance(int bay);

private:
    void operateSwitch(const std::string& domain, const std::string& cswi, bool close);

    int bays_;
    std::mutex tickMutex_;
    std::uint64_t step_ = 0;
    double energyWh_ = 0;
    std::mutex recorderMutex_;
    std::filesystem::path recordFolder_;  // under recorderMutex_
};

// A model of the given number of bays, ready to be served.
std::shared_ptr<DemoIed> makeDemoIed(int bays = 1);

}  // namespace relvaro::demo
