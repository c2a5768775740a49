/*
 * Compares the police state and converts it to and from named values. Comparison, writing and
 * reading all walk GuestFields, so a field added to that table is covered by the three without a
 * change here.
 */
#include "police/PoliceFolder.h"

namespace {

bool SameGuest(const TGuest& A, const TGuest& B) {
    for (const TGuestField& field : GuestFields) {
        if (A.*field.Member != B.*field.Member) return false;
    }
    return true;
}

}  // namespace

bool TPoliceState::operator==(const TPoliceState& Other) const {
    // Presence is compared before the records, so Other.Guest is dereferenced only when both sides
    // have one.
    return Fault == Other.Fault && Guest.has_value() == Other.Guest.has_value() &&
           (!Guest || SameGuest(*Guest, *Other.Guest));
}

TStateValues TPoliceState::Values() const {
    TStateValues values = {{"guest", YesNo(Guest.has_value())}};
    for (const TGuestField& field : GuestFields) {
        // The field names are listed without a guest too, with empty values, so the result has 14
        // entries either way: guest, twelve fields and fault.
        values.emplace_back(field.Name, Guest ? *Guest.*field.Member : std::string());
    }
    values.emplace_back("fault", DeviceFaultName(Fault));
    return values;
}

TPoliceState TPoliceState::FromValues(const TFields& Values) {
    TPoliceState state;
    // The guest value decides alone: when it is not yes, field values that are still present are
    // ignored.
    if (YesNoValue(Values, "guest")) {
        state.Guest.emplace();
        for (const TGuestField& field : GuestFields)
            *state.Guest.*field.Member = FieldOr(Values, field.Name, "");
    }
    state.Fault = FaultValue(Values);
    return state;
}
