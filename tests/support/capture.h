/*
 * Captures diagnostics for as long as an object lives, so a test constructs one before the code it
 * checks and reads text() afterwards. LogCapture adds its own sink to the process-wide Boost.Log
 * core and can be read repeatedly. StdoutCapture uses GoogleTest's redirection, where reading ends
 * the capture, so its text() may be called once.
 */
#pragma once

// Test seams for the two diagnostic channels: the severity logger and standard output.

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// Records every logger line as "<severity>: <message>\n" while it lives.
class LogCapture {
public:
    LogCapture()
    {
        namespace logging = boost::log;
        auto backend = boost::make_shared<logging::sinks::text_ostream_backend>();
        // The empty deleter keeps the shared pointer from deleting stream_, which is a member of
        // this object.
        backend->add_stream(boost::shared_ptr<std::ostream>(&stream_, [](std::ostream*) {}));
        backend->auto_flush(true);
        sink_ = boost::make_shared<Sink>(backend);
        sink_->set_formatter(logging::expressions::stream << logging::trivial::severity << ": "
                                                          << logging::expressions::smessage);
        logging::core::get()->add_sink(sink_);
    }
    // The core shares ownership of the sink, so without this call later log records would be
    // written to a destroyed stream_.
    ~LogCapture() { boost::log::core::get()->remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream_.str(); }

private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    std::ostringstream stream_;
    boost::shared_ptr<Sink> sink_;
};

// Standard output written between construction and text().
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture()
    {
        // GoogleTest allows one stdout capture at a time; one left open here would abort the next.
        if (!taken_)
            testing::internal::GetCapturedStdout();
    }
    std::string text()
    {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};
