#include "hand/HandFolder.h"

void THandState::Put(std::string TagNumber) {
    HasTag = true;
    Number = std::move(TagNumber);
    Issued = false;
}

void THandState::Take() {
    HasTag = false;
    Number.clear();
    Issued = false;
}

TStateValues THandState::Values() const {
    return {{"tag", YesNo(HasTag)},
            {"number", Number},
            {"issued", YesNo(Issued)},
            {"fault", std::string(DeviceFaultName(Fault))}};
}

THandState THandState::FromValues(const TFields& Values) {
    THandState state;
    state.HasTag = YesNoValue(Values, "tag");
    state.Number = FieldOr(Values, "number", "");
    state.Issued = YesNoValue(Values, "issued");
    state.Fault = FaultValue(Values);
    return state;
}
