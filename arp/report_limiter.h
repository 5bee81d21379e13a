#pragma once

// Lets a report about one subject through at most once per period, so that
// an attack that goes on for hours costs a few log lines, not megabytes.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace wardlyn {

class ReportLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit ReportLimiter(Clock::duration period, std::size_t maxSubjects = 256)
        : m_period(period), m_maxSubjects(maxSubjects) {}

    // True when subject was not reported within the last period; then the
    // report counts as made now.
    bool Allow(const std::string& subject, Clock::time_point now) {
        auto found = m_last.find(subject);
        if (found != m_last.end() && now - found->second < m_period) return false;
        // Subjects are bounded: a flood of new ones forgets the old.
        if (found == m_last.end() && m_last.size() >= m_maxSubjects) m_last.clear();
        m_last[subject] = now;
        return true;
    }

    // Subjects remembered: never more than maxSubjects.
    std::size_t Subjects() const { return m_last.size(); }

private:
    Clock::duration m_period;
    std::size_t m_maxSubjects;
    std::map<std::string, Clock::time_point> m_last;
};

}  // namespace wardlyn
