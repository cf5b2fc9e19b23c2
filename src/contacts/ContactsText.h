#pragma once

#include <QString>

// The text a web source delivers instead of contacts when it cannot read
// the service's answer ("Contact parse error!", translated).
QString contactParseErrorText();
