#pragma once

#include <cctype>
#include <string>

// A parameterised test's name made from free text (a file name, a description): every character
// that GoogleTest does not allow in a name becomes '_'.
inline std::string testNameFrom(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}
