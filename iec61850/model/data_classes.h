// Builders of the common data classes: each adds a data object to a logical node (or a data
// object, for the parts of a WYE or DEL) with its standard attributes in their usual order, so
// that whoever builds a model (the demo IED, the tests) builds the same classes alike. Values
// start at what the arguments give, measured values and status at good quality and now.
//
// ctlModel is numbered as ControlModel: 0 status-only, 1 direct, 2 SBO, 3 direct enhanced,
// 4 SBO enhanced; the control services (SBO, SBOw, Oper, Cancel) follow from it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "iec61850/model/ied_model.h"

namespace relvaro::model {

// --- values -------------------------------------------------------------------------------

MmsValuePtr booleanValue(bool v);
MmsValuePtr integerValue(std::int64_t v);
MmsValuePtr unsignedValue(std::uint32_t v);
MmsValuePtr float32Value(float v);
MmsValuePtr float64Value(double v);
MmsValuePtr visibleString(const std::string& s);
MmsValuePtr unicodeString(const char* utf8);
// Milliseconds since 1970 (UTC), now.
std::uint64_t nowMs();
MmsValuePtr timestampNow();
MmsValuePtr goodQuality();  // 13 bits, all clear
MmsValuePtr bitString(int size, std::initializer_list<int> set);
MmsValuePtr octetString(std::initializer_list<std::uint8_t> bytes, int maxSize);

// Double-point position (the first bit is the most significant): on 10, off 01.
enum class Dbpos { Intermediate = 0, Off = 1, On = 2, Bad = 3 };
MmsValuePtr dbposValue(Dbpos pos);

// --- attributes shared by many classes ----------------------------------------------------

// q, good, read-only; described as a bit string of up to 13 bits.
IedModel::Node& addQuality(IedModel::Node& parent, FunctionalConstraint fc);
// stVal, q, t (read-only).
void addStatus(IedModel::Node& dataObject, MmsValuePtr stVal, FunctionalConstraint fc = IEC61850_FC_ST);
// units {SIUnit, multiplier} under CF.
void addUnits(IedModel::Node& dataObject, int siUnit, int multiplier = 0);
// d (and dU when given) under DC, writable.
void addDescription(IedModel::Node& dataObject, const char* text, const char* unicodeText = nullptr);
// origin {orCat (station control), orIdent}: the originator of the last control.
void addOrigin(IedModel::Node& parent, FunctionalConstraint fc, bool writable);
// The control services of the control model under CO: SBO (2), SBOw (4), Oper, Cancel (2 to
// 4); SBOw and Oper are {ctlVal, origin, ctlNum, T, Test, Check}, Cancel has no Check.
void addControlServices(IedModel::Node& dataObject, const MmsValue& ctlVal, int ctlModel);

// --- data objects by class ----------------------------------------------------------------

// SPS: single point status.
IedModel::Node& addSps(IedModel::Node& ln, const std::string& name, bool value, const char* d = nullptr,
                       const char* dU = nullptr);
// DPS: double point status.
IedModel::Node& addDps(IedModel::Node& ln, const std::string& name, Dbpos pos, const char* d = nullptr,
                       const char* dU = nullptr);
// INS / ENS: integer or enumerated status.
IedModel::Node& addIns(IedModel::Node& ln, const std::string& name, std::int64_t value);
// ENC: controllable enumerated status (Mod), 1 = on; with control: direct, else status-only.
void addEnc(IedModel::Node& ln, const std::string& name, bool withControl);
// SPC: controllable single point.
IedModel::Node& addSpc(IedModel::Node& ln, const std::string& name, bool value, int ctlModel, const char* d);
// DPC: controllable double point (switch position); a BOOLEAN ctlVal (true: on).
IedModel::Node& addDpc(IedModel::Node& ln, const std::string& name, Dbpos pos, int ctlModel, const char* d,
                       const char* dU);
// MV: measured value, magnitude only, with its deadbands (db, zeroDb) under CF.
void addMv(IedModel::Node& ln, const std::string& name, float value, int siUnit, int multiplier, const char* d);
// CMV (below a WYE, DEL or SEQ): complex measured value of one phase.
void addCmv(IedModel::Node& parent, const std::string& name, float mag, float ang, int siUnit, int multiplier);
// WYE: phase-to-ground values (phsA, phsB, phsC at 0, -120, 120 degrees; neut at zero).
void addWye(IedModel::Node& ln, const std::string& name, float mag, int siUnit, int multiplier, const char* d,
            bool neutral = true);
// DEL: phase-to-phase values.
void addDel(IedModel::Node& ln, const std::string& name, float mag, int siUnit, int multiplier, const char* d);
// ACD: directional protection activation (start).
void addAcd(IedModel::Node& ln, const std::string& name);
// ACT: protection activation (operate, trip); a writable general stands for a simulated one.
void addAct(IedModel::Node& ln, const std::string& name, bool phases = true, bool writableGeneral = false);
// ASG: analogue setting (writable setMag.f) with its limits and step.
void addAsg(IedModel::Node& ln, const std::string& name, float value, float min, float max, float step, int siUnit,
            const char* d);
// ING: integer setting in ms, with its limits.
void addIng(IedModel::Node& ln, const std::string& name, std::int32_t value, std::int32_t min, std::int32_t max,
            const char* d);
// ENG: enumerated setting.
void addEng(IedModel::Node& ln, const std::string& name, std::int32_t value, const char* d);
// SPG: single point setting.
void addSpg(IedModel::Node& ln, const std::string& name, bool value, const char* d);
// BCR: binary counter reading (energy, in Wh).
void addBcr(IedModel::Node& ln, const std::string& name, std::int64_t value, const char* d);

}  // namespace relvaro::model
