/*
 * Reads a vertex and a fragment shader from disk, compiles both and links them into one program.
 * The constructor needs a current OpenGL context and runs straight through: a failed step prints
 * its message and the next one still runs, so one missing file is usually followed by further
 * errors in the output.
 */
#include "app/shader.h"

#include <glad/gl.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {
constexpr int logCapacity = 1024;
constexpr const char* logSeparator = "\n -- --------------------------------------------------- -- ";

unsigned int compile(GLenum stage, const std::string& source, const char* type)
{
    const unsigned int shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    Shader::checkCompileErrors(shader, type);
    return shader;
}
}

Shader::Shader(const std::string& vertexFile, const std::string& fragmentFile)
{
    std::string vertexSource;
    std::string fragmentSource;
    std::ifstream vertexStream;
    std::ifstream fragmentStream;
    // Makes a failed open or read throw, so a single catch covers both files.
    vertexStream.exceptions(std::ifstream::failbit | std::ifstream::badbit);
    fragmentStream.exceptions(std::ifstream::failbit | std::ifstream::badbit);
    try {
        vertexStream.open(std::string(directory) + vertexFile);
        fragmentStream.open(std::string(directory) + fragmentFile);
        std::stringstream vertexText;
        std::stringstream fragmentText;
        vertexText << vertexStream.rdbuf();
        fragmentText << fragmentStream.rdbuf();
        vertexStream.close();
        fragmentStream.close();
        // Assigned after both files were read, so a failure in either leaves both sources empty.
        vertexSource = vertexText.str();
        fragmentSource = fragmentText.str();
    } catch (const std::ifstream::failure& e) {
        std::cout << "ERROR::SHADER::FILE_NOT_SUCCESFULLY_READ: " << e.what() << std::endl;
    }

    const unsigned int vertex = compile(GL_VERTEX_SHADER, vertexSource, "VERTEX");
    const unsigned int fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, "FRAGMENT");
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    checkCompileErrors(program, "PROGRAM");
    // The shaders are still attached, so OpenGL only marks them here and frees them along with the
    // program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
}

void Shader::use() const { glUseProgram(program); }

void Shader::checkCompileErrors(unsigned int object, const std::string& type)
{
    int success = 0;
    char log[logCapacity] = {};
    // Shaders and programs have separate status and log queries; a type other than "PROGRAM" is
    // treated as a shader. Logs are cut to 1023 characters plus the terminator.
    if (type != "PROGRAM") {
        glGetShaderiv(object, GL_COMPILE_STATUS, &success);
        if (!success) {
            glGetShaderInfoLog(object, logCapacity, nullptr, log);
            std::cout << "ERROR::SHADER_COMPILATION_ERROR of type: " << type << "\n"
                      << log << logSeparator << std::endl;
        }
    } else {
        glGetProgramiv(object, GL_LINK_STATUS, &success);
        if (!success) {
            glGetProgramInfoLog(object, logCapacity, nullptr, log);
            std::cout << "ERROR::PROGRAM_LINKING_ERROR of type: " << type << "\n"
                      << log << logSeparator << std::endl;
        }
    }
}
