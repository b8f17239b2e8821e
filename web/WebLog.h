#pragma once

#include <spdlog/spdlog.h>

namespace varno
{
/** The process-wide logger, or one that drops everything while logging is not set up (before
    start-up has opened the log, after shutdown has closed it). Any thread. */
inline spdlog::logger& webLog()
{
    static const auto discard = std::make_shared<spdlog::logger> ("discard");
    auto* logger = spdlog::default_logger_raw();
    return logger != nullptr ? *logger : *discard;
}
} // namespace varno
