#pragma once

#include <string>

// A linked GLSL program built from two files in ./Resources/Shaders/. Read, compile and link
// problems are printed and the program name is kept all the same, so start-up goes on.
class Shader {
public:
    Shader() = default;
    Shader(const std::string& vertexFile, const std::string& fragmentFile);

    unsigned int id() const { return program; }
    void use() const;

    // Prints the compile log of a shader ("VERTEX", "FRAGMENT") or the link log of a program
    // ("PROGRAM") when the step failed; success prints nothing.
    static void checkCompileErrors(unsigned int object, const std::string& type);

    static constexpr const char* directory = "./Resources/Shaders/";

private:
    unsigned int program = 0;
};
