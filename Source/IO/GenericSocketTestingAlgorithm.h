#pragma once
// The algorithm of "IO;Raw Socket Testing": a hand-driven TCP text client.

#include <Core/Parameter.h>
#include <Core/Signal.h>
#include <Lib/Algorithm.h>

#include <chrono>
#include <memory>
#include <string>

namespace Vantorel::Threading
{
	class StoppableThread;
}

namespace Vantorel::Robotics
{
	class GenericSocketInterface;

	/// Connects to "IP" (an address literal) and "Port" on `compute`, then receives on a thread
	/// of its own and emits every non-empty message; `sendCommand` sends one command followed by
	/// the send separator. Both separators are written with C escape sequences ("\r\n"). The
	/// interface is given the current separators before receiving starts (a peer that speaks
	/// first is split from its first byte) and again with every command.
	///
	/// `compute`: a port outside 1 to 65535 is refused (status 3); while connected it does
	/// nothing; otherwise (first time, after a failure or after the peer closed) it builds a new
	/// interface from the current "IP" and "Port" and connects: status 0 and a receive thread,
	/// or status 1.
	///
	/// Threads: parameters, `compute`, `sendCommand` and destruction on one thread (the GUI
	/// thread in the panel); `messageReceived` and `connectionClosed` are emitted on the receive
	/// thread. Stopping (and destroying) waits for at most one receive call (50 ms).
	class GenericSocketTestingAlgorithm : public Vantorel::Algorithm
	{
	public:
		/// `connectionTimeout`: how long a connection attempt may take.
		explicit GenericSocketTestingAlgorithm(std::chrono::milliseconds connectionTimeout = std::chrono::seconds(5));
		~GenericSocketTestingAlgorithm() override;

		/// True when `data` is empty; then creates the algorithm in `algorithm` when given.
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm = nullptr);

		void compute() override;
		/// The algorithm produces no data.
		Vantorel::OwningDataList takeOutput() override;

		/// Sends `command` with the current separators; false without an interface or when the
		/// interface did not send it.
		bool sendCommand(const std::string& command);
		/// Connects the existing interface again and, on success, starts a new receive thread.
		/// False without an interface (before the first `compute`).
		bool reconnect();
		/// The separators with their escape sequences resolved.
		std::string sendSeparator() const;
		std::string receiveSeparator() const;
		/// Stops and joins the receive thread; true.
		bool stopReceiving();
		/// Whether the interface is connected (and the peer has not closed).
		bool isConnected() const;

		/// Resolves \' \" \? \\ \a \b \f \n \r \t \v; any other backslash is dropped with
		/// "Unrecognized escape sequence " and the two characters (level 4), the character after
		/// it staying ordinary text.
		static std::string unescape(const std::string& text);

		/// Every non-empty message received; on the receive thread. Its connections may be ended
		/// from any thread: ending one waits for a running emission.
		Vantorel::Signal<std::string> messageReceived{Vantorel::SignalLocking::OwnMutex};
		/// The peer closed the connection (or it was lost); on the receive thread, which then ends.
		Vantorel::Signal<> connectionClosed{Vantorel::SignalLocking::OwnMutex};

		Vantorel::Parameter<std::string> ip{"IP", std::string(), this};
		Vantorel::Parameter<int> port{"Port", -1, this};
		Vantorel::Parameter<std::string> sendSeparatorSequence{"Send Separator Sequence", std::string(), this};
		Vantorel::Parameter<std::string> receiveSeparatorSequence{"Receive Separator Sequence", std::string(), this};

	private:
		/// Hands the current, resolved separators to the interface under its separator mutex.
		void applySeparators();
		/// Gives the separators, then starts a new receive thread.
		void startReceiving();
		void receiveLoop();

		std::chrono::milliseconds m_connectionTimeout;
		std::unique_ptr<Vantorel::Threading::StoppableThread> m_receiveThread;
		std::unique_ptr<GenericSocketInterface> m_interface;
	};
}
