/*
 * Changes which card lies on the virtual device and converts the whole state to and from named
 * text values. Values and FromValues are two halves of one format, so a key added or renamed in
 * one must change in the other.
 */
#include "member/MemberFolder.h"

void TMemberState::Put(TMemberCard NewCard) {
    HasCard = true;
    Card = std::move(NewCard);
    Text1 = Text2 = Text3 = Channel = std::string();
}

void TMemberState::Take() {
    HasCard = false;
    Card = {};
    // The texts and channel belong to the card that left; the last print and the fault outlive it.
    Text1 = Text2 = Text3 = Channel = std::string();
}

TStateValues TMemberState::Values() const {
    return {{"card", YesNo(HasCard)},
            {"card-no", Card.CardNo},
            {"password", Card.Password},
            {"expire-date", Card.ExpireDate},
            {"guest", Card.GuestName},
            {"score", Card.Score},
            {"text1", Text1},
            {"text2", Text2},
            {"text3", Text3},
            {"channel", Channel},
            {"printed-card-no", PrintedCardNo},
            {"printed-text", PrintedText},
            {"fault", std::string(DeviceFaultName(Fault))}};
}

TMemberState TMemberState::FromValues(const TFields& Values) {
    TMemberState state;
    state.HasCard = YesNoValue(Values, "card");
    // Filled by position, so the order must follow TMemberCard's declaration. An absent key falls
    // back to empty text.
    state.Card = {FieldOr(Values, "card-no", ""), FieldOr(Values, "password", ""),
                  FieldOr(Values, "expire-date", ""), FieldOr(Values, "guest", ""),
                  FieldOr(Values, "score", "")};
    state.Text1 = FieldOr(Values, "text1", "");
    state.Text2 = FieldOr(Values, "text2", "");
    state.Text3 = FieldOr(Values, "text3", "");
    state.Channel = FieldOr(Values, "channel", "");
    state.PrintedCardNo = FieldOr(Values, "printed-card-no", "");
    state.PrintedText = FieldOr(Values, "printed-text", "");
    state.Fault = FaultValue(Values);
    return state;
}
