#pragma once
// Algorithms that do nothing but create a stream and hand it to the host: one builds the stream
// on the selected data, the other (an IO algorithm) from nothing.

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Lib/DataList.h>
#include <Lib/StreamAlgorithm.h>
#include <Lib/StreamIoAlgorithm.h>
#include <Stream/Stream.h>

#include <exception>
#include <initializer_list>
#include <memory>
#include <string>

namespace Vantorel
{
	/// The name that a stream-creation algorithm gives the stream it creates. A library that
	/// instantiates one of the templates below for its stream class T specialises this for T,
	/// before the instantiation:
	///
	///   template <> struct CreatedStreamName<MyStream> { static std::string get() { return "My Stream"; } };
	template <typename T>
	struct CreatedStreamName;

	namespace CreateStreamDetail
	{
		/// What both templates keep besides the stream: the last configured properties and the
		/// open and start flags, read from the keys the host has used for them over time.
		class StreamCreationSettings
		{
		public:
			StreamCreationSettings(bool open, bool start) : m_open(open), m_start(start) {}

			/// Keeps a copy of `properties` and reads the flags: open from "open", else
			/// "autoOpen", else "connect"; start from "start", else "autoStart". A flag whose keys
			/// are all absent keeps its value.
			void configure(const Properties& properties)
			{
				m_properties = std::make_unique<Properties>();
				m_properties->copyFrom(properties);
				readFirstPresent(properties, {"open", "autoOpen", "connect"}, m_open);
				readFirstPresent(properties, {"start", "autoStart"}, m_start);
			}

			/// The properties of the last `configure`; null before the first.
			const Properties* properties() const { return m_properties.get(); }
			bool open() const { return m_open; }
			bool start() const { return m_start; }

			/// Configures `stream` with the kept properties, then opens and starts it as the flags
			/// say (no start without open). Whether every step that ran succeeded.
			bool bringUp(Stream& stream) const
			{
				if (m_properties)
					stream.configure(m_properties.get());
				bool ok = true;
				if (m_open)
				{
					ok = stream.open();
					if (m_start && ok)
						ok = stream.start();
				}
				return ok;
			}

		private:
			static void readFirstPresent(const Properties& properties, std::initializer_list<const char*> keys, bool& flag)
			{
				for (const char* key : keys)
					if (properties.hasParam(key))
					{
						properties.param(key, flag);
						return;
					}
			}

			std::unique_ptr<Properties> m_properties;
			bool m_open;
			bool m_start;
		};

		inline void logCreationFailure(const char* category, const std::exception& error)
		{
			VANTOREL_LOG(Log::Error, category, "Could not instantiate a new Stream: " << error.what());
		}

		/// What both templates share over their host base (`StreamAlgorithm` or
		/// `StreamIoAlgorithm`): the held stream, the settings, the configuration and the
		/// hand-over of the stream.
		template <typename Base, typename T>
		class StreamCreatingAlgorithm : public Base
		{
		public:
			StreamCreatingAlgorithm(bool open, bool start) : m_settings(open, start) {}
			~StreamCreatingAlgorithm() override { releaseStream(); }

			/// Keeps the properties for the next stream and configures the held one with them.
			void configure(const Properties* properties) override
			{
				if (!properties)
					return;
				if (m_stream)
					m_stream->configure(properties);
				m_settings.configure(*properties);
			}

			/// The held stream's configuration, else the kept properties; never the flags.
			void configuration(Properties* properties) const override
			{
				if (!properties)
					return;
				if (m_stream)
					m_stream->configuration(properties);
				else if (m_settings.properties())
					properties->copyFrom(*m_settings.properties());
			}

			OwningDataList takeOutput() override { return StreamAlgorithmBase::takeOutput(); }

			Stream* stream() const override { return m_stream; }

			/// Lets go of the stream: ends it when it was never handed over, else only forgets it.
			void releaseStream() override
			{
				if (!this->isOutputTaken())
					delete m_stream;
				m_stream = nullptr;
				this->setOutputTaken(false);
			}

			bool openFlag() const { return m_settings.open(); }
			bool startFlag() const { return m_settings.start(); }

		protected:
			/// Makes `created` the held stream (after letting go of the earlier one), then
			/// configures, opens and starts it; sets the status. An exception from these steps is
			/// logged under `category` and leaves no stream and status 1.
			void adoptAndBringUp(std::unique_ptr<T> created, const char* category)
			{
				releaseStream();
				try
				{
					m_stream = created.release();
					this->setStatus(m_settings.bringUp(*m_stream) ? Algorithm::StatusSuccess : Algorithm::StatusFailure);
				}
				catch (const std::exception& error)
				{
					logCreationFailure(category, error);
					releaseStream();
					this->setStatus(Algorithm::StatusFailure);
				}
			}

		private:
			T* m_stream = nullptr;
			StreamCreationSettings m_settings;
		};
	}

	/// Creates a stream of class T on the selection the algorithm was made for (T is built from
	/// a copy of the selection and its name, `CreatedStreamName<T>`), configures it with the
	/// algorithm's properties, then opens and starts it as the flags say. `Open` and `Start`
	/// are the flags' defaults; `KeepData` is kept for source compatibility and changes nothing.
	///
	/// T must offer `static bool isCompatible(const DataList&)` and `T(const DataList&, const
	/// std::string&)`.
	///
	/// The created stream is the output: the host takes it through `takeOutput`. A stream that
	/// was never handed over ends with the algorithm or with the next `compute`, which would
	/// otherwise leave it without an owner.
	///
	/// Threads: the host's user-interface thread.
	template <typename T, bool Open = true, bool Start = true, bool KeepData = true>
	class CreateStreamAlgorithm : public CreateStreamDetail::StreamCreatingAlgorithm<StreamAlgorithm, T>
	{
	public:
		explicit CreateStreamAlgorithm(const DataList& data)
			: CreateStreamDetail::StreamCreatingAlgorithm<StreamAlgorithm, T>(Open, Start), m_data(data)
		{
		}

		/// Whether the selection fits (`T::isCompatible`); with a slot, also creates the
		/// algorithm there for the caller, who owns it.
		static bool createCompatible(const DataList& data, Algorithm** slot)
		{
			if (!T::isCompatible(DataList(data)))
				return false;
			if (slot)
				*slot = new CreateStreamAlgorithm(data);
			return true;
		}

		void compute() override
		{
			this->setStatus(Algorithm::StatusFailure);
			std::unique_ptr<T> created;
			try
			{
				created = std::make_unique<T>(DataList(m_data), CreatedStreamName<T>::get());
			}
			catch (const std::exception& error)
			{
				CreateStreamDetail::logCreationFailure("", error);
				this->releaseStream();
				return;
			}
			this->adoptAndBringUp(std::move(created), "");
		}

	private:
		DataList m_data;
	};

	/// Creates a stream of class T from nothing (T is built from its name,
	/// `CreatedStreamName<T>`), configures it with the algorithm's properties, then opens and
	/// starts it as the flags say. `Open` and `Start` are the flags' defaults. A factory creates
	/// it for the empty selection and configures it from the global settings.
	///
	/// An exception from T's constructor leaves `compute` and the algorithm as it was; one from
	/// configuring, opening or starting is logged (category "CreateStreamIoAlgorithm") and leaves
	/// no stream and status 1.
	///
	/// Threads: the host's user-interface thread.
	template <typename T, bool Open = true, bool Start = true>
	class CreateStreamIoAlgorithm : public CreateStreamDetail::StreamCreatingAlgorithm<StreamIoAlgorithm, T>
	{
	public:
		CreateStreamIoAlgorithm() : CreateStreamDetail::StreamCreatingAlgorithm<StreamIoAlgorithm, T>(Open, Start) {}

		void compute() override
		{
			auto created = std::make_unique<T>(CreatedStreamName<T>::get());
			this->adoptAndBringUp(std::move(created), "CreateStreamIoAlgorithm");
		}
	};
}
