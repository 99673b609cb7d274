/*
 * Evaluates several functions of the same x as one, each filling its own band of rows. Every way
 * of adding a member goes through push_back and admit, which keep the dimensions and the Jacobian
 * kind in step with the member list. The evaluations walk that list with a running row offset and
 * hand each member a view of the caller's memory. Owned and borrowed members sit in the same
 * reference list, so evaluation treats them alike; a second list only keeps the owned ones alive.
 */
#include "MotionPlanning/Optimization/FunctionRnToRmStack.h"

#include <Core/Log.h>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	FunctionRnToRmStack::FunctionRnToRmStack(int n, int m)
		: AbstractFunction(n, m)
	{
	}

	// The codomain starts at 0 because admit adds f's rows; starting from f's own dimension would
	// count them twice.
	FunctionRnToRmStack::FunctionRnToRmStack(std::unique_ptr<Member> f)
		: AbstractFunction(f ? f->domainDimension() : 0, 0)
	{
		push_back(std::move(f));
	}

	// Later functions with another domain are refused by admit and destroyed. When the first
	// pointer is null the domain starts at 0, and the first function present sets it.
	FunctionRnToRmStack::FunctionRnToRmStack(std::vector<std::unique_ptr<Member>> fs)
		: AbstractFunction(!fs.empty() && fs.front() ? fs.front()->domainDimension() : 0, 0)
	{
		for (std::unique_ptr<Member>& f : fs)
			push_back(std::move(f));
		fs.clear();
	}

	// Moving m_owned moves the pointers, not the functions they point to, so the references in
	// m_functions stay valid in the new stack.
	FunctionRnToRmStack::FunctionRnToRmStack(FunctionRnToRmStack&& other)
		: AbstractFunctionBase(other)
		, AbstractFunction(other)
		, NotCopyable()
		, m_functions(std::move(other.m_functions))
		, m_owned(std::move(other.m_owned))
		, m_differentialType(other.m_differentialType)
	{
	}

	FunctionRnToRmStack::~FunctionRnToRmStack() = default;

	FunctionRnToRmStack FunctionRnToRmStack::createEmpty()
	{
		return FunctionRnToRmStack(0, 0);
	}

	std::unique_ptr<FunctionRnToRmStack> FunctionRnToRmStack::moveToUniquePtr() &&
	{
		return std::make_unique<FunctionRnToRmStack>(std::move(*this));
	}

	bool FunctionRnToRmStack::isSelf(const Member& f) const
	{
		return &f == static_cast<const Member*>(this);
	}

	// Updates the dimensions and kind for f but does not store it, so a caller must append f
	// exactly when this returns true.
	bool FunctionRnToRmStack::admit(const Member& f)
	{
		// Adopting the domain comes before the comparison, or a first member could not join an
		// empty stack of domain 0.
		if (domainDimensionRef() == 0)
			domainDimensionRef() = f.domainDimension();
		if (f.domainDimension() != domainDimension() || f.codomainDimension() < 1)
			return false;
		// The kind starts as dense and can only move to sparse: a sparse member differs from
		// dense, and a later dense member differs from sparse, which sets sparse again.
		if (f.differentialType() != m_differentialType)
			m_differentialType = DifferentialType::Sparse;
		// This sum gives the new member's end row: members with 2 and 3 rows give 5, the second
		// filling rows 2 to 4.
		codomainDimensionRef() += f.codomainDimension();
		return true;
	}

	FunctionRnToRmStack& FunctionRnToRmStack::push_back(const Member& f)
	{
		if (isSelf(f))
		{
			LOG_WARN("", "Cannot add a composition to itself");
			return *this;
		}
		if (admit(f))
			m_functions.emplace_back(f);
		return *this;
	}

	FunctionRnToRmStack& FunctionRnToRmStack::push_back(std::unique_ptr<Member> f)
	{
		if (!f)
			return *this;
		if (isSelf(*f))
		{
			LOG_WARN("", "Cannot add a composition to itself");
			// Whoever owns this stack owns it still; destroying it here would end this call.
			f.release();
			return *this;
		}
		if (!admit(*f))
			return *this;
		// Ownership is stored first and the reference is then taken from the stored pointer, as f
		// is empty after the move.
		m_owned.push_back(std::move(f));
		m_functions.emplace_back(*m_owned.back());
		return *this;
	}

	bool FunctionRnToRmStack::empty() const
	{
		return m_functions.empty();
	}

	const FunctionRnToRmStack::MemberList& FunctionRnToRmStack::functions() const
	{
		return m_functions;
	}

	AbstractFunctionBase::DifferentialType FunctionRnToRmStack::differentialType() const
	{
		return m_differentialType;
	}

	AbstractFunctionBase::SparseJacobian FunctionRnToRmStack::differentialSparsityStructure() const
	{
		const int m = std::max(codomainDimension(), 0);
		const int n = std::max(domainDimension(), 0);
		SparseJacobian pattern(m, n);
		Eigen::Index offset = 0;
		for (const Member& f : m_functions)
		{
			const int rows = f.codomainDimension();
			if (rows < 1)
				return pattern;
			const SparseJacobian block = f.differentialSparsityStructure();
			// A member whose pattern does not fit its rows leaves them empty.
			if (block.rows() == rows && block.cols() == n && offset + rows <= m)
				pattern.middleRows(offset, rows) = block;
			// The offset advances even when a block was skipped, so the members after it keep
			// their proper rows.
			offset += rows;
		}
		pattern.makeCompressed();
		return pattern;
	}

	bool FunctionRnToRmStack::sizesFit(Eigen::Index x, Eigen::Index y) const
	{
		return checkInputSize(static_cast<int>(x)) && checkOutputSize(static_cast<int>(y));
	}

	bool FunctionRnToRmStack::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		if (!sizesFit(x.size(), y.size()))
			return false;
		Eigen::Index offset = 0;
		for (std::size_t i = 0; i < m_functions.size(); ++i)
		{
			const Member& f = m_functions[i];
			const int rows = f.codomainDimension();
			// The row count is read from the member at each call, so the bounds are tested before
			// a segment is cut from y.
			if (rows < 1 || offset + rows > y.size())
				return false;
			if (!f.value(x, y.segment(offset, rows)))
			{
				LOG_ERROR("", "Failed to evaluate function in vertical stack at index " << i);
				return false;
			}
			offset += rows;
		}
		return true;
	}

	bool FunctionRnToRmStack::valueAndDifferentialDenseImpl(
		const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		// J is checked with its columns as the input size and its rows as the output size.
		if (!sizesFit(x.size(), y.size()) || !sizesFit(J.cols(), J.rows()))
			return false;
		Eigen::Index offset = 0;
		for (std::size_t i = 0; i < m_functions.size(); ++i)
		{
			const Member& f = m_functions[i];
			const int rows = f.codomainDimension();
			if (rows < 1 || offset + rows > y.size() || offset + rows > J.rows())
				return false;
			if (!f.valueAndDifferential(x, y.segment(offset, rows), DenseJacobianRef(J.middleRows(offset, rows))))
			{
				LOG_ERROR("", "Failed to evaluate function in vertical stack at index " << i);
				return false;
			}
			offset += rows;
		}
		return true;
	}

	bool FunctionRnToRmStack::valueAndDifferentialSparseImpl(
		const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		if (!sizesFit(x.size(), y.size()) || !sizesFit(J.cols(), J.rows()))
			return false;
		// Without members there is nothing to write, and J's arrays are not touched.
		if (m_functions.empty())
			return true;
		int* outer = J.outerIndexPtr();
		int* inner = J.innerIndexPtr();
		int* innerCounts = J.innerNonZeroPtr();
		double* values = J.valuePtr();
		Eigen::Index offset = 0;
		for (const Member& f : m_functions)
		{
			const int rows = f.codomainDimension();
			if (rows < 1 || offset + rows > y.size() || offset + rows > J.rows())
				return false;
			// The member's rows of the caller's arrays: row offsets from its first row on are
			// positions in the whole index and value arrays.
			Eigen::Index stored = 0;
			// Eigen has no per-row counts in compressed form, where the difference of two row
			// offsets gives the number of entries. In uncompressed form rows may have gaps between
			// them, so the counts are added up instead.
			if (innerCounts == nullptr)
				stored = outer[offset + rows] - outer[offset];
			else
				for (Eigen::Index r = offset; r < offset + rows; ++r)
					stored += innerCounts[r];
			// Only the per-row arrays are shifted; inner and values stay whole. With row offsets
			// 0, 3, 6, 8 and a member at row 2 with one row, stored is 2 and the map sees offsets
			// 6, 8, its entries being values[6] and values[7]. A member must therefore not assume
			// that its first offset is 0.
			Eigen::Map<SparseJacobian> block(rows, J.cols(), stored, outer + offset, inner, values, innerCounts == nullptr ? nullptr : innerCounts + offset);
			if (!f.valueAndDifferential(x, y.segment(offset, rows), SparseJacobianRef(block)))
				return false;
			offset += rows;
		}
		return true;
	}
}
