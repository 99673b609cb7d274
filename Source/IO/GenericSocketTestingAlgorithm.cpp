#include "IO/GenericSocketTestingAlgorithm.h"

#include "IO/GenericSocketInterface.h"

#include <Core/Log.h>
#include <Core/StoppableThread.h>

#include <map>

namespace Vantorel::Robotics
{
	namespace
	{
		/// A status of the host's convention: an input is missing or wrong.
		constexpr int STATUS_BAD_INPUT = 3;
	}

	GenericSocketTestingAlgorithm::GenericSocketTestingAlgorithm(std::chrono::milliseconds connectionTimeout)
		: m_connectionTimeout(connectionTimeout)
	{
	}

	GenericSocketTestingAlgorithm::~GenericSocketTestingAlgorithm()
	{
		// The receive thread uses the interface: it ends first.
		stopReceiving();
		m_interface.reset();
		m_receiveThread.reset();
	}

	bool GenericSocketTestingAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (!data.empty())
			return false;
		if (algorithm)
			*algorithm = new GenericSocketTestingAlgorithm();
		return true;
	}

	void GenericSocketTestingAlgorithm::compute()
	{
		const int portValue = port;
		if (portValue < 1 || portValue > 65535)
		{
			// Cut to 16 bits, 70000 would reach port 4464 and -1 port 65535: somewhere the user
			// never pointed at.
			VANTOREL_LOG(4, "", "Port must be between 1 and 65535, not " << portValue);
			setStatus(STATUS_BAD_INPUT);
			return;
		}
		if (m_interface && m_interface->isConnected())
			return;

		// First run, a failed attempt or a peer that closed: start afresh from the current
		// parameters, which the user may have corrected in between.
		stopReceiving();
		m_receiveThread.reset();
		m_interface.reset();
		m_interface = std::make_unique<GenericSocketInterface>(ip.value(), static_cast<unsigned short>(portValue), m_connectionTimeout);
		if (!m_interface->connect())
		{
			setStatus(StatusFailure);
			return;
		}
		startReceiving();
		setStatus(StatusSuccess);
	}

	OwningDataList GenericSocketTestingAlgorithm::takeOutput() { return OwningDataList(); }

	bool GenericSocketTestingAlgorithm::sendCommand(const std::string& command)
	{
		if (!m_interface)
			return false;
		applySeparators();
		return m_interface->sendSomething(command);
	}

	bool GenericSocketTestingAlgorithm::reconnect()
	{
		if (!m_interface)
			return false;
		stopReceiving();
		if (!m_interface->connect())
			return false;
		startReceiving();
		return true;
	}

	std::string GenericSocketTestingAlgorithm::sendSeparator() const { return unescape(sendSeparatorSequence.value()); }

	std::string GenericSocketTestingAlgorithm::receiveSeparator() const { return unescape(receiveSeparatorSequence.value()); }

	bool GenericSocketTestingAlgorithm::stopReceiving()
	{
		if (m_receiveThread)
		{
			m_receiveThread->requestStop(true);
			m_receiveThread->join();
		}
		return true;
	}

	bool GenericSocketTestingAlgorithm::isConnected() const { return m_interface && m_interface->isConnected(); }

	void GenericSocketTestingAlgorithm::applySeparators()
	{
		std::lock_guard<std::mutex> lock(m_interface->separatorMutex);
		m_interface->sendSeparator = sendSeparator();
		m_interface->receiveSeparator = receiveSeparator();
	}

	void GenericSocketTestingAlgorithm::startReceiving()
	{
		// Whatever the peer sends first is cut at the separator the user has set, not
		// delivered read by read until the first command happens to set it.
		applySeparators();
		m_receiveThread.reset();
		m_receiveThread = std::make_unique<Threading::StoppableThread>([this] { receiveLoop(); });
	}

	void GenericSocketTestingAlgorithm::receiveLoop()
	{
		GenericSocketInterface& socket = *m_interface;
		// Each call waits at most 50 ms, so a stop request is seen within one call; a peer that
		// closed ends the loop instead of leaving it to spin on a dead socket.
		while (!Threading::StoppableThread::isStopRequested() && socket.isConnected())
		{
			for (const auto& message : socket.receiveSomething())
				if (!message.empty())
					messageReceived.emitSignal(message);
		}
		if (!socket.isConnected())
			connectionClosed.emitSignal();
	}

	std::string GenericSocketTestingAlgorithm::unescape(const std::string& text)
	{
		static const std::map<std::string, char> table{{"\\'", '\''}, {"\\\"", '"'}, {"\\?", '?'}, {"\\\\", '\\'}, {"\\a", '\a'}, {"\\b", '\b'},
			{"\\f", '\f'}, {"\\n", '\n'}, {"\\r", '\r'}, {"\\t", '\t'}, {"\\v", '\v'}};
		std::string result;
		result.reserve(text.size());
		std::size_t i = 0;
		while (i < text.size())
		{
			if (text[i] != '\\')
			{
				result.push_back(text[i]);
				++i;
				continue;
			}
			const std::string sequence = text.substr(i, 2);
			const auto found = table.find(sequence);
			if (found != table.end())
			{
				result.push_back(found->second);
				i += 2;
				continue;
			}
			VANTOREL_LOG(4, "", "Unrecognized escape sequence " << sequence);
			++i;
		}
		return result;
	}
}
