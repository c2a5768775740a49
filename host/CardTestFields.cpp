#include "host/CardTestFields.h"

TCardTestFields CardTestFieldsAt(TDateTime Moment) {
    TCardTestFields fields;
    fields.CheckIn = FormatDateTime("YYYY-MM-DD HH:NN:SS", Moment - 1.0 / 24);
    fields.CheckOut = FormatDateTime("YYYY-MM-DD HH:NN:SS", Moment + 2);
    return fields;
}
