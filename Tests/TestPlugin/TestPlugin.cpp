// A plug-in for the tests of the host's plug-in loader and of the `vantorel` program: two
// algorithms (one computes a value, one creates a stream that counts), their controller
// factory and the plug-in entry points.

#include <Core/Parameter.h>
#include <Core/PluginAutoRegistrationGuard.h>
#include <Lib/AlgorithmControllerFactory.h>
#include <Lib/AlgorithmFactory.h>
#include <Lib/PluginBase.h>
#include <Stream/Stream.h>
#include <Stream/StreamData.h>

#include <chrono>
#include <memory>
#include <thread>
#include <sstream>
#include <stdexcept>
#include <string>

namespace TestPlugin
{
	using namespace Vantorel;

	const char* pluginId() { return "Vantorel.TestPlugin"; }

	const PluginAutoRegistrationGuard g_autoRegistration(&pluginId);

	/// Adds "a" and "b"; its output is a data object named after the sum. Fails (status 1,
	/// no output) when "fail" is true.
	class SumAlgorithm : public Algorithm
	{
	public:
		static bool createCompatible(const DataList& data, Algorithm** slot)
		{
			if (!data.empty())
				return false;
			if (slot)
				*slot = new SumAlgorithm();
			return true;
		}

		void compute() override
		{
			setStatus(StatusFailure);
			m_output.reset();
			if (fail)
				return;
			std::ostringstream name;
			name << "Sum " << (a.value() + b.value());
			m_output = std::make_unique<Data>(name.str());
			setStatus(StatusSuccess);
		}

		OwningDataList takeOutput() override { return OwningDataList(std::move(m_output)); }

		Parameter<double> a{"a", 0.0, this};
		Parameter<double> b{"b", 0.0, this};
		Parameter<bool> fail{"fail", false, this};

	private:
		std::unique_ptr<Data> m_output;
	};

	/// One record of the counter stream: how many records came before it.
	class CounterStreamData : public StreamData
	{
	public:
		CounterStreamData(const Stream* owner, long count) : StreamData(owner), count(count) {}
		std::unique_ptr<StreamData> clone() const override { return std::make_unique<CounterStreamData>(*this); }
		long count;
	};

	/// Publishes a record every "intervalMs" milliseconds while it runs. With "failOpen" it
	/// cannot be opened; with "closeAfterMs" above 0 it closes itself that long after it starts.
	class CounterStream : public Stream
	{
	public:
		CounterStream() : Stream("Counter Stream") {}
		~CounterStream() override
		{
			if (m_closer.joinable())
				m_closer.join();
			close();
		}

		Parameter<int> intervalMs{"intervalMs", 10, this};
		Parameter<bool> failOpen{"failOpen", false, this};
		Parameter<int> closeAfterMs{"closeAfterMs", 0, this};

	protected:
		bool openImpl() override { return !failOpen.value(); }
		bool closeImpl() override { return true; }
		bool startImpl() override
		{
			if (closeAfterMs.value() > 0 && !m_closer.joinable())
				m_closer = std::thread([this, after = std::chrono::milliseconds(closeAfterMs.value())] {
					std::this_thread::sleep_for(after);
					close();
				});
			return true;
		}
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override
		{
			signalStreamData.emitSignal(std::make_shared<const CounterStreamData>(this, m_count++));
			return WorkContinuation{now() + std::chrono::milliseconds(intervalMs.value()), true};
		}

	private:
		long m_count = 0;
		std::thread m_closer;
	};

	/// Creates, opens and (when "start" is true) starts a counter stream; the stream is the
	/// output. A record interval below 1 ms cannot be kept and throws at creation. With
	/// "asyncStart" the stream is started on its own thread and the algorithm succeeds without
	/// waiting, as the robot streams' creators do; "failOpen" and "closeAfterMs" go to the stream.
	class CounterStreamAlgorithm : public Algorithm
	{
	public:
		static bool createCompatible(const DataList& data, Algorithm** slot)
		{
			if (!data.empty())
				return false;
			if (slot)
				*slot = new CounterStreamAlgorithm();
			return true;
		}

		void compute() override
		{
			setStatus(StatusFailure);
			if (intervalMs.value() < 1)
				throw std::invalid_argument("intervalMs must be at least 1");
			m_stream = std::make_unique<CounterStream>();
			m_stream->intervalMs = intervalMs.value();
			m_stream->failOpen = failOpen.value();
			m_stream->closeAfterMs = closeAfterMs.value();
			if (asyncStart)
			{
				m_stream->startAsync();
				setStatus(StatusSuccess);
				return;
			}
			if (m_stream->open() && (!start || m_stream->start()))
				setStatus(StatusSuccess);
		}

		OwningDataList takeOutput() override { return OwningDataList(std::move(m_stream)); }

		Parameter<int> intervalMs{"intervalMs", 10, this};
		Parameter<bool> start{"start", true, this};
		Parameter<bool> asyncStart{"asyncStart", false, this};
		Parameter<bool> failOpen{"failOpen", false, this};
		Parameter<int> closeAfterMs{"closeAfterMs", 0, this};

	private:
		std::unique_ptr<CounterStream> m_stream;
	};

	class SumController : public AlgorithmController
	{
	public:
		using AlgorithmController::AlgorithmController;
	};

	class TestAlgorithmFactory : public AlgorithmFactory
	{
	public:
		TestAlgorithmFactory() : AlgorithmFactory("Test")
		{
			registerAlgorithm<SumAlgorithm>("Sum", "Test;Sum of Two", 0);
			registerAlgorithm<CounterStreamAlgorithm>("CounterStream", "Test;Counter Stream", 0);
		}
	};

	class TestControllerFactory : public AlgorithmControllerFactory
	{
	public:
		TestControllerFactory() : AlgorithmControllerFactory("Test") {}
		std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const override
		{
			if (dynamic_cast<SumAlgorithm*>(algorithm))
				return std::make_unique<SumController>(algorithm);
			return nullptr;
		}
	};

	class TestPlugin : public VantorelLibPlugin
	{
	public:
		std::string vendor() const override { return "Vantorel Test"; }
		std::string description() const override { return "Plug-in for testing the host."; }
		std::vector<std::string> dependencies() const override { return {"Vantorel.Stream"}; }
		int init() override
		{
			registerFactories(std::make_unique<TestAlgorithmFactory>(), std::make_unique<TestControllerFactory>(), nullptr);
			return 0;
		}
	};
}

extern "C"
{
	VANTOREL_PLUGIN_EXPORT Vantorel::PluginBase* vantorelCreatePlugin() { return new TestPlugin::TestPlugin(); }
	VANTOREL_PLUGIN_EXPORT const char* vantorelPluginId() { return TestPlugin::pluginId(); }
	VANTOREL_PLUGIN_EXPORT const char* vantorelPluginDescriptor = VANTOREL_PLUGIN_DESCRIPTOR;
}
