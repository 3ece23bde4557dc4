#include "Terminal.h"

#include "Owners.h"

#include <openssl/crypto.h>

#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Echo off for as long as the object lives; the terminal's settings come back however
// the question ends.
class EchoOff
{
public:
    explicit EchoOff(int fd) : m_fd(fd), m_isTerminal(::tcgetattr(fd, &m_saved) == 0)
    {
        if (!m_isTerminal)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(m_fd, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        if (m_isTerminal)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    Q_DISABLE_COPY_MOVE(EchoOff)

private:
    int m_fd;
    termios m_saved{};
    bool m_isTerminal;
};

} // namespace

std::optional<QString> askSecret(const QString& prompt)
{
    // The controlling terminal, opened for one question and closed with it.
    const Descriptor terminal(QStringLiteral("/dev/tty"), O_RDWR | O_NOCTTY);
    if (terminal.get() < 0)
        return std::nullopt;
    std::string line;
    bool gotLine = false;
    {
        const EchoOff quiet(terminal.get());
        const QByteArray text = prompt.toLocal8Bit();
        [[maybe_unused]] const auto written = ::write(terminal.get(), text.constData(), size_t(text.size()));
        line.reserve(256); // one buffer, wiped below, for any ordinary answer
        char c = 0;
        while (::read(terminal.get(), &c, 1) == 1) {
            if (c == '\n') {
                gotLine = true;
                break;
            }
            line.push_back(c);
        }
        c = 0;
    }
    if (!gotLine && line.empty())
        return std::nullopt;
    QString answer = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    OPENSSL_cleanse(line.data(), line.size());
    return answer;
}
