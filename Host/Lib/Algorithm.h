#pragma once
// The host's algorithm: a configurable unit of work that the user creates through a factory,
// configures, computes and whose results the host takes over.

#include <Core/Configurable.h>
#include <Lib/DataList.h>
#include <Lib/OwningDataList.h>

#include <atomic>
#include <string>

namespace Vantorel
{
	class Data;
	/// The progress reporter that the host hands to an algorithm (opaque here).
	class Progress;

	/// Life of an algorithm: created (by a factory, which sets its `FactoryInfo`), configured
	/// (`configure`), computed (`compute`, which sets the status: 1 failure first, 0 once the
	/// result exists), and its output taken by the host (`takeOutput`), which owns it from then
	/// on. Not copyable.
	///
	/// Threads: the host creates, configures and computes an algorithm on one thread; `status`
	/// may be read from any thread.
	class Algorithm : public Configurable
	{
	public:
		/// Status values; the host gives no meaning to other numbers.
		enum Status : int
		{
			/// Not computed yet.
			StatusUnknown = -1,
			StatusSuccess = 0,
			StatusFailure = 1
		};

		/// What the factory that created the algorithm knows of it.
		struct FactoryInfo
		{
			FactoryInfo() = default;
			FactoryInfo(std::string id, std::string name, DataList data) : id(std::move(id)), name(std::move(name)), data(std::move(data)) {}

			/// The final identifier ("Robotics.CreateRobotStream").
			std::string id;
			/// The display name (the last piece of the category and name: "Create Robot Stream").
			std::string name;
			/// The data selection the algorithm was created for.
			DataList data;
		};

		Algorithm() = default;
		Algorithm(const Algorithm&) = delete;
		Algorithm& operator=(const Algorithm&) = delete;
		~Algorithm() override;

		/// Does the work; sets the status.
		virtual void compute() = 0;
		/// Hands the results of the last compute to the caller, who owns them; an algorithm that
		/// produces no data returns an empty list (the default).
		virtual OwningDataList takeOutput();
		/// The progress reporter to use from now on (null: none).
		virtual void setProgress(Progress* progress);
		/// 0 success, 1 failure, -1 not computed yet.
		virtual int status() const;
		/// Whether the algorithm can go on when `data`, one of its inputs, is deleted; false by
		/// default, so the host closes the algorithm first.
		virtual bool survivesDataDeletion(const Data* data) const;

		Progress* progress() const { return m_progress; }
		const FactoryInfo& factoryInfo() const { return m_factoryInfo; }
		void setFactoryInfo(const FactoryInfo& info) { m_factoryInfo = info; }

	protected:
		void setStatus(int status) { m_status.store(status, std::memory_order_release); }

	private:
		std::atomic<int> m_status{StatusUnknown};
		Progress* m_progress = nullptr;
		FactoryInfo m_factoryInfo;
	};
}
