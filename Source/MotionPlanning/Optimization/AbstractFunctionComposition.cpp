/*
 * Chains functions so that each one's result is the next one's argument, and builds the Jacobian
 * of the chain by the chain rule. Appending allocates what evaluation needs: a junction buffer
 * between neighbours, a Jacobian per member and the partial products, so four members have three
 * junctions, four Jacobians and two partial products. Evaluation runs from first to last through
 * those shared buffers and multiplies the last Jacobian straight into the caller's matrix. A
 * single member bypasses the buffers. The two typed faces wrap vector or scalar arguments in
 * cached views and then take the same untyped path.
 */
#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"

#include <Core/Log.h>

#include <algorithm>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace
	{
		using DenseJacobian = AbstractFunctionBase::DenseJacobian;
		using SparseJacobian = AbstractFunctionBase::SparseJacobian;
		using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
		using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
		using MixedMatrix = AbstractFunctionBaseComposition::MixedMatrix;

		Eigen::Index rowsOf(const MixedMatrix& m)
		{
			return std::visit([](const auto& matrix) { return matrix.rows(); }, m);
		}

		Eigen::Index columnsOf(const MixedMatrix& m)
		{
			return std::visit([](const auto& matrix) { return matrix.cols(); }, m);
		}

		/// target = A B into a dense target of the right shape. A mixed product accumulates into
		/// a zeroed target: Eigen writes dense-sparse products only that way without a temporary.
		template <typename Target>
		void denseProduct(const MixedMatrix& A, const MixedMatrix& B, Target& target)
		{
			// Works for a plain matrix, a `Ref` or a block, because it never resizes. `noalias`
			// lets Eigen write straight into the target, so the target must not share storage with
			// A or B.
			if (A.index() == 0 && B.index() == 0)
			{
				target.noalias() = std::get<0>(A) * std::get<0>(B);
				return;
			}
			// The two mixed branches below add to the target, so values left from an earlier
			// evaluation would otherwise end up in the result.
			target.setZero();
			if (A.index() == 0)
				target.noalias() += std::get<0>(A) * std::get<1>(B);
			else if (B.index() == 0)
				target.noalias() += std::get<1>(A) * std::get<0>(B);
			else
				target = DenseJacobian(std::get<1>(A) * std::get<1>(B));
		}

		/// target = A B for a partial-product buffer: reshaped when its shape differs; sparse
		/// only for two sparse factors. A target of the other kind throws
		/// `std::bad_variant_access`.
		void multiplyInto(const MixedMatrix& A, const MixedMatrix& B, MixedMatrix& target)
		{
			// The sparse assignment replaces both structure and values of the target. Eigen's
			// plain product keeps entries that happen to cancel to zero, so the structure depends
			// on the factors' patterns and not on the current numbers.
			if (A.index() == 1 && B.index() == 1)
			{
				std::get<1>(target) = std::get<1>(A) * std::get<1>(B);
				return;
			}
			DenseJacobian& dense = std::get<0>(target);
			// Buffers keep their size between evaluations, so this allocates only when the shape
			// of a factor has changed.
			if (dense.rows() != rowsOf(A) || dense.cols() != columnsOf(B))
				dense.resize(rowsOf(A), columnsOf(B));
			denseProduct(A, B, dense);
		}

		/// A new buffer holding A B (its kind follows the factors).
		MixedMatrix product(const MixedMatrix& A, const MixedMatrix& B)
		{
			MixedMatrix result;
			// The alternative has to be chosen before multiplying, since `multiplyInto` fetches
			// the target by kind and never switches it.
			if (A.index() == 1 && B.index() == 1)
				result.emplace<1>();
			else
				result.emplace<0>();
			multiplyInto(A, B, result);
			return result;
		}

		/// Writes F's values into the entries J stores: the value at the same row and column
		/// of F, 0 where F stores none. J's pattern is not changed.
		template <typename Target>
		void writeIntoPattern(const SparseJacobian& F, Target& J)
		{
			// Both matrices are row-major, so the outer index is the row and the inner index is
			// the column. F must be compressed with its columns sorted in each row: the end of a
			// row is read from the next outer index, and the search is binary. Values of F at
			// positions J does not store are dropped. For example, if a row of J stores columns 0,
			// 2 and 5 and F has 7 at column 2 and 9 at column 5, J receives 0, 7 and 9.
			const int* jOuter = J.outerIndexPtr();
			const int* jInner = J.innerIndexPtr();
			const int* jNonZeros = J.innerNonZeroPtr();
			double* jValues = J.valuePtr();
			const int* fOuter = F.outerIndexPtr();
			const int* fInner = F.innerIndexPtr();
			const double* fValues = F.valuePtr();
			const Eigen::Index rows = std::min<Eigen::Index>(J.outerSize(), F.outerSize());
			for (Eigen::Index row = 0; row < J.outerSize(); ++row)
			{
				const int begin = jOuter[row];
				// An uncompressed matrix may have unused room at the end of a row, so its own
				// entry count gives the end. A compressed one has no such array and returns null.
				const int end = jNonZeros == nullptr ? jOuter[row + 1] : begin + jNonZeros[row];
				// Rows that F does not have are cleared, so no value from an earlier call survives
				// in J.
				if (row >= rows)
				{
					std::fill(jValues + begin, jValues + end, 0.0);
					continue;
				}
				const int* fBegin = fInner + fOuter[row];
				const int* fEnd = fInner + fOuter[row + 1];
				for (int k = begin; k < end; ++k)
				{
					const int* found = std::lower_bound(fBegin, fEnd, jInner[k]);
					jValues[k] = (found != fEnd && *found == jInner[k]) ? fValues[found - fInner] : 0.0;
				}
			}
		}

		void logMemberFailure(std::size_t index, std::size_t count)
		{
			// The second condition keeps a lone member from being reported as the last one; it is
			// logged as function 0.
			if (index + 1 == count && count > 1)
				LOG_ERROR("", "Failed to compute the last function  on the composition");
			else
				LOG_ERROR("", "Failed to compute the function " << index << " on the composition");
		}
	}

	// --- construction

	AbstractFunctionBaseComposition::AbstractFunctionBaseComposition() = default;

	// The junction views refer to elements of `m_junctions`, so they are not moved but made anew
	// for both objects; the source has no junctions left and ends up with no views. The cached
	// pattern is not carried over either and is built again on demand.
	AbstractFunctionBaseComposition::AbstractFunctionBaseComposition(AbstractFunctionBaseComposition&& other)
		: AbstractFunctionBase(other)
		, NotCopyable()
		, m_functions(std::move(other.m_functions))
		, m_owned(std::move(other.m_owned))
		, m_junctions(std::move(other.m_junctions))
		, m_memberJacobians(std::move(other.m_memberJacobians))
		, m_partialProducts(std::move(other.m_partialProducts))
		, m_differentialType(other.m_differentialType)
	{
		rebuildJunctionViews();
		other.rebuildJunctionViews();
	}

	// The copy takes the member pointers but not the ownership, so members owned by the source
	// must stay alive for as long as the copy is used. The views are rebuilt to refer to this
	// object's own junctions instead of the source's.
	AbstractFunctionBaseComposition::AbstractFunctionBaseComposition(const AbstractFunctionBaseComposition& other)
		: AbstractFunctionBase(other)
		, NotCopyable()
		, m_functions(other.m_functions)
		, m_junctions(other.m_junctions)
		, m_memberJacobians(other.m_memberJacobians)
		, m_partialProducts(other.m_partialProducts)
		, m_differentialType(other.m_differentialType)
	{
		rebuildJunctionViews();
	}

	AbstractFunctionBaseComposition::~AbstractFunctionBaseComposition()
	{
		// The views refer to the junction buffers and go first; the owned members go after
		// every buffer that may hold a value of theirs.
		m_junctionReaders.clear();
		m_junctionWriters.clear();
		m_cachedPattern.reset();
		m_partialProducts.clear();
		m_memberJacobians.clear();
		m_junctions.clear();
		m_owned.clear();
	}

	// --- appending

	AbstractFunctionBaseComposition& AbstractFunctionBaseComposition::push_back(const AbstractFunctionBase& f)
	{
		// The function is borrowed: only its address is kept, so the caller must keep it alive as
		// long as this composition evaluates it. A function that `append` refuses leaves the chain
		// as it was, with only a log entry to tell the caller.
		if (append(f))
			m_functions.push_back(&f);
		return *this;
	}

	AbstractFunctionBaseComposition& AbstractFunctionBaseComposition::push_back(std::unique_ptr<AbstractFunctionBase> f)
	{
		if (!f)
			return *this;
		if (f.get() == static_cast<const AbstractFunctionBase*>(this))
		{
			LOG_WARN("", "Cannot add a composition to itself");
			// Destroying it here would destroy the object this call runs in.
			f.release();
			return *this;
		}
		// The checks come before the transfer of ownership. A refused function is still held by
		// the parameter and is destroyed when the call ends.
		if (!append(*f))
			return *this;
		m_owned.push_back(std::move(f));
		// The raw pointer is taken from the new owner because `f` is empty after the move. It
		// stays valid when `m_owned` grows, since only the `unique_ptr` objects are relocated and
		// not the functions they hold.
		m_functions.push_back(m_owned.back().get());
		return *this;
	}

	// Checks f and prepares the buffers, but leaves adding the pointer to the caller. Throughout
	// this method `m_functions.back()` is therefore still the member before f, and n is the count
	// without f.
	bool AbstractFunctionBaseComposition::append(const AbstractFunctionBase& f)
	{
		if (&f == static_cast<const AbstractFunctionBase*>(this))
		{
			LOG_WARN("", "Cannot add a composition to itself");
			return false;
		}
		if (!m_functions.empty())
		{
			// Known, different dimensions would be multiplied out of bounds at evaluation.
			const int previous = m_functions.back()->codomainDimension();
			const int next = f.domainDimension();
			// A codomain of 3 followed by a domain of 4 is refused, while 3 followed by 0 is
			// accepted because 0 means any size.
			if (previous != DynamicDimension && next != DynamicDimension && previous != next)
			{
				LOG_WARN("", "Cannot add a function of domain dimension " << next << " after a function of codomain dimension " << previous);
				return false;
			}
		}

		// The dimension references are private in the base class and open to this class by
		// friendship, so they are reached through a base reference. The codomain follows each
		// newly added function, whereas the domain is set by the first one alone.
		AbstractFunctionBase& self = *this;
		self.codomainDimensionRef() = f.codomainDimension();
		if (m_functions.empty())
			self.domainDimensionRef() = f.domainDimension();
		// The kind can only change from sparse to dense here: one dense member makes the whole
		// chain dense, and later sparse members do not turn it back.
		if (f.differentialType() != m_differentialType)
			m_differentialType = DifferentialType::Dense;
		// A pattern cached for the shorter chain no longer describes this one.
		m_cachedPattern.reset();

		const std::size_t n = m_functions.size();
		// The first function needs no buffers, as x and y are handed to it directly. Its Jacobian
		// buffer is made up for when the second function arrives.
		if (n >= 1)
		{
			m_junctions.push_back(m_functions.back()->codomainBufferImpl());
			if (n == 1)
				m_memberJacobians.push_back(getDiff(*m_functions.front()));
			m_memberJacobians.push_back(getDiff(f));
			// The product covers the members before f, since f is multiplied into the caller's
			// matrix at evaluation. Writing J0, J1 and so on for the member Jacobians, the third
			// function adds P0 = J1 J0 and the fourth adds P1 = J2 P0. These products also fix the
			// kind and the sparse structure of the buffers.
			if (n == 2)
				m_partialProducts.push_back(product(m_memberJacobians[1], m_memberJacobians[0]));
			else if (n > 2)
				m_partialProducts.push_back(product(m_memberJacobians[n - 1], m_partialProducts.back()));
			// Growing `m_junctions` can relocate the buffers already in it, so all the views are
			// made again and not just the newest one.
			rebuildJunctionViews();
		}
		return true;
	}

	void AbstractFunctionBaseComposition::rebuildJunctionViews()
	{
		m_junctionReaders.clear();
		m_junctionWriters.clear();
		m_junctionReaders.reserve(m_junctions.size());
		m_junctionWriters.reserve(m_junctions.size());
		// Writer i and reader i view the same buffer: member i writes its result there and member
		// i + 1 reads it. No junction may be added or removed without calling this method again.
		for (Any& junction : m_junctions)
		{
			m_junctionWriters.push_back(makeAnyRef(junction));
			m_junctionReaders.push_back(makeAnyConstRef(junction));
		}
	}

	// --- buffers

	auto AbstractFunctionBaseComposition::getDiff(const AbstractFunctionBase& f) -> MixedMatrix
	{
		if (f.differentialType() == DifferentialType::Sparse)
		{
			// The Jacobian buffer starts with the member's full pattern, because a member only
			// fills in stored entries and cannot add one later.
			SparseJacobian pattern = f.differentialSparsityStructure();
			pattern.makeCompressed();
			return MixedMatrix(std::in_place_index<1>, std::move(pattern));
		}
		const Eigen::Index rows = std::max(f.codomainDimension(), 0);
		const Eigen::Index columns = std::max(f.domainDimension(), 0);
		return MixedMatrix(std::in_place_index<0>, DenseJacobian::Zero(rows, columns));
	}

	// The returned view refers to the storage of `matrix`, so it must not be used after that
	// matrix is resized, replaced or destroyed.
	AbstractFunctionBase::VariantJacobianRef AbstractFunctionBaseComposition::mixedMatrixToMixedRef(MixedMatrix& matrix)
	{
		if (matrix.valueless_by_exception())
			throw std::bad_variant_access();
		if (DenseJacobian* dense = std::get_if<0>(&matrix))
			return VariantJacobianRef(std::in_place_index<0>, *dense);
		return VariantJacobianRef(std::in_place_index<1>, std::get<1>(matrix));
	}

	Eigen::Index AbstractFunctionBaseComposition::composedRows() const
	{
		// Needs at least two members, because the list of Jacobians is empty before that. The
		// callers deal with zero and one member first.
		return rowsOf(m_memberJacobians.back());
	}

	Eigen::Index AbstractFunctionBaseComposition::composedColumns() const
	{
		return columnsOf(m_memberJacobians.front());
	}

	auto AbstractFunctionBaseComposition::rightFactor() const -> const MixedMatrix&
	{
		// The product of all Jacobians except the last. With two members that is J0 itself; with
		// four it is P1 = J2 J1 J0. It is current only after `evaluateMembersWithDifferentials`
		// has succeeded for the same x.
		return m_functions.size() == 2 ? m_memberJacobians[0] : m_partialProducts.back();
	}

	// --- pattern and kind

	AbstractFunctionBase::DifferentialType AbstractFunctionBaseComposition::differentialType() const
	{
		return m_differentialType;
	}

	AbstractFunctionBase::SparseJacobian AbstractFunctionBaseComposition::differentialSparsityStructure() const
	{
		const std::size_t n = m_functions.size();
		if (n == 0)
			return SparseJacobian(0, 0);
		// One dense member is enough to treat every entry of the composed Jacobian as a possible
		// non-zero.
		if (m_differentialType == DifferentialType::Dense)
		{
			const AbstractFunctionBase& self = *this;
			return Detail::fullPattern(self.codomainDimension(), self.domainDimension());
		}
		if (n == 1)
			return m_functions.front()->differentialSparsityStructure();
		SparseJacobian last = m_functions.back()->differentialSparsityStructure();
		if (n == 2)
		{
			SparseJacobian result = last * m_functions.front()->differentialSparsityStructure();
			result.makeCompressed();
			return result;
		}
		// In a sparse chain every partial product is sparse too, so `std::get<1>` holds. The
		// stored product can serve as a pattern whatever values the last evaluation left in it,
		// because its structure comes from the factors' structures.
		SparseJacobian result = last * std::get<1>(m_partialProducts.back());
		result.makeCompressed();
		return result;
	}

	Any AbstractFunctionBaseComposition::codomainBufferImpl() const
	{
		if (m_functions.empty())
			return Any();
		return m_functions.back()->codomainBufferImpl();
	}

	// --- evaluation

	bool AbstractFunctionBaseComposition::valueImpl(AnyConstRef& x, AnyRef& y) const
	{
		// With three members the path is x to junction 0, junction 0 to junction 1, junction 1 to
		// y. Only the last member is given y, so a failure further up the chain leaves y as it
		// was. An empty chain fails without a log entry.
		const std::size_t n = m_functions.size();
		if (n == 0)
			return false;
		if (n == 1)
		{
			if (!m_functions.front()->valueImpl(x, y))
			{
				logMemberFailure(0, n);
				return false;
			}
			return true;
		}
		if (!m_functions.front()->valueImpl(x, m_junctionWriters[0]))
		{
			logMemberFailure(0, n);
			return false;
		}
		for (std::size_t i = 1; i + 1 < n; ++i)
		{
			if (!m_functions[i]->valueImpl(m_junctionReaders[i - 1], m_junctionWriters[i]))
			{
				logMemberFailure(i, n);
				return false;
			}
		}
		// There is one junction fewer than there are members, so the last one has index n - 2.
		if (!m_functions.back()->valueImpl(m_junctionReaders[n - 2], y))
		{
			logMemberFailure(n - 1, n);
			return false;
		}
		return true;
	}

	// Evaluates all members and leaves their Jacobians and the partial products in the shared
	// buffers, but does not form the last product, because its target differs between the dense
	// and the sparse request. It needs at least two members.
	bool AbstractFunctionBaseComposition::evaluateMembersWithDifferentials(AnyConstRef& x, AnyRef& y) const
	{
		const std::size_t n = m_functions.size();
		// The views are made over the stored matrices, so a member writes its Jacobian in place
		// and nothing is copied afterwards.
		const auto evaluate = [this](std::size_t i, AnyConstRef& input, AnyRef& output) {
			const AbstractFunctionBase& f = *m_functions[i];
			MixedMatrix& J = m_memberJacobians[i];
			if (DenseJacobian* dense = std::get_if<0>(&J))
			{
				DenseJacobianRef view(*dense);
				return f.valueAndDifferentialDenseImpl(input, output, view);
			}
			SparseJacobianRef view(std::get<1>(J));
			return f.valueAndDifferentialSparseImpl(input, output, view);
		};

		if (!evaluate(0, x, m_junctionWriters[0]))
		{
			logMemberFailure(0, n);
			return false;
		}
		for (std::size_t i = 1; i + 1 < n; ++i)
		{
			const bool ok = evaluate(i, m_junctionReaders[i - 1], m_junctionWriters[i]);
			// Multiplies the new Jacobian onto the product of those before it. Step 1 writes P0 =
			// J1 J0 and step 2 writes P1 = J2 P0, so source and target are always different
			// buffers.
			multiplyInto(m_memberJacobians[i], i == 1 ? m_memberJacobians[0] : m_partialProducts[i - 2], m_partialProducts[i - 1]);
			if (!ok)
			{
				logMemberFailure(i, n);
				return false;
			}
		}
		if (!evaluate(n - 1, m_junctionReaders[n - 2], y))
		{
			logMemberFailure(n - 1, n);
			return false;
		}
		return true;
	}

	bool AbstractFunctionBaseComposition::valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const
	{
		const std::size_t n = m_functions.size();
		if (n == 0)
			return false;
		if (n == 1)
		{
			if (!m_functions.front()->valueAndDifferentialDenseImpl(x, y, J))
			{
				logMemberFailure(0, n);
				return false;
			}
			return true;
		}
		// A wrong shape is turned down before any member runs, so neither y nor the buffers
		// change. J itself is written only after all members have succeeded.
		if (J.rows() != composedRows() || J.cols() != composedColumns())
			return false;
		if (!evaluateMembersWithDifferentials(x, y))
			return false;

		const MixedMatrix& last = m_memberJacobians.back();
		const MixedMatrix& B = rightFactor();
		if (m_differentialType == DifferentialType::Dense)
		{
			denseProduct(last, B, J);
			return true;
		}
		// The pattern is needed only when a sparse chain is asked for a dense Jacobian, so it is
		// built at the first such request and kept until `append` clears it.
		if (!m_cachedPattern)
		{
			m_cachedPattern.emplace(differentialSparsityStructure());
			m_cachedPattern->makeCompressed();
		}
		const SparseJacobian F = std::get<1>(last) * std::get<1>(B);
		writeIntoPattern(F, *m_cachedPattern);
		// The loop below writes just the entries in the pattern; every other entry of J has to be
		// zero and may hold anything on arrival.
		J.setZero();
		for (Eigen::Index row = 0; row < m_cachedPattern->outerSize(); ++row)
			for (SparseJacobian::InnerIterator entry(*m_cachedPattern, row); entry; ++entry)
				J(row, entry.col()) = entry.value();
		return true;
	}

	bool AbstractFunctionBaseComposition::valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const
	{
		const std::size_t n = m_functions.size();
		if (n == 0)
			return false;
		if (n == 1)
		{
			if (!m_functions.front()->valueAndDifferentialSparseImpl(x, y, J))
			{
				logMemberFailure(0, n);
				return false;
			}
			return true;
		}
		if (J.rows() != composedRows() || J.cols() != composedColumns())
			return false;

		if (m_differentialType == DifferentialType::Dense)
		{
			// The values of the full pattern, row by row, are the dense Jacobian.
			std::optional<Detail::DenseJacobianBlock> values =
				Detail::fullPatternValues(J, static_cast<int>(composedRows()), static_cast<int>(composedColumns()));
			// J is turned down before evaluation when it gives no such block, so y is still
			// unchanged at this point.
			if (!values)
				return false;
			if (!evaluateMembersWithDifferentials(x, y))
				return false;
			denseProduct(m_memberJacobians.back(), rightFactor(), *values);
			return true;
		}

		if (!evaluateMembersWithDifferentials(x, y))
			return false;
		const SparseJacobian F = std::get<1>(m_memberJacobians.back()) * std::get<1>(rightFactor());
		// The pattern used here is that of the caller's J and not the cached one. Entries J stores
		// beyond the product become 0, and its structure stays the same.
		writeIntoPattern(F, J);
		return true;
	}

	// --- the typed faces' argument holders

	namespace Detail
	{
		AnyConstRef& CompositionArgumentViews::input(const Eigen::Ref<const Eigen::VectorXd>& x)
		{
			// The holder is reused while address and size stay the same, which spares a new one on
			// repeated evaluations with one buffer. Contents are not compared. The test for an
			// empty holder covers the first call, when there is nothing to reuse.
			if (!m_input || x.data() != m_inputData || x.size() != m_inputSize)
			{
				m_input.reset();
				m_input.emplace(makeAnyConstRef(x));
				m_inputData = x.data();
				m_inputSize = x.size();
			}
			return *m_input;
		}

		AnyRef& CompositionArgumentViews::output(Eigen::Ref<Eigen::VectorXd>& y)
		{
			// Size is compared as well as address, since a shorter or longer segment can start at
			// the same element.
			if (!m_vectorOutput || y.data() != m_vectorOutputData || y.size() != m_vectorOutputSize)
			{
				m_vectorOutput.reset();
				m_vectorOutput.emplace(makeAnyRef(y));
				m_vectorOutputData = y.data();
				m_vectorOutputSize = y.size();
			}
			return *m_vectorOutput;
		}

		AnyRef& CompositionArgumentViews::output(double& y)
		{
			// A scalar has no size, so its address alone decides. It has a holder of its own,
			// apart from the vector output.
			if (!m_scalarOutput || &y != m_scalarOutputData)
			{
				m_scalarOutput.reset();
				m_scalarOutput.emplace(makeAnyRef(y));
				m_scalarOutputData = &y;
			}
			return *m_scalarOutput;
		}
	}

	// --- R^n -> R^m face

	using VectorComposition = AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>;

	// Both dimensions start as dynamic and take their real values from the functions appended
	// later.
	VectorComposition::AbstractFunctionComposition()
		: AbstractFunctionBase()
		, AbstractFunction(DynamicDimension, DynamicDimension)
		, AbstractFunctionBaseComposition()
	{
	}

	VectorComposition::AbstractFunctionComposition(std::unique_ptr<AbstractFunctionBase> f)
		: AbstractFunctionComposition()
	{
		// The delegated constructor has finished by now, so appending works on a complete object.
		// A null pointer leaves the composition empty.
		push_back(std::move(f));
	}

	// The typed base is copied and only the composition part is moved. `std::move` is just a cast,
	// so the bases initialised before it still read an intact source.
	VectorComposition::AbstractFunctionComposition(AbstractFunctionComposition&& other)
		: AbstractFunctionBase(other)
		, AbstractFunction(other)
		, AbstractFunctionBaseComposition(std::move(other))
	{
	}

	VectorComposition::~AbstractFunctionComposition() = default;

	AbstractFunctionBase::DifferentialType VectorComposition::differentialType() const
	{
		// The qualified name selects the composition's implementation without virtual dispatch; an
		// unqualified call would come back to this override and recurse without end. The
		// forwarding methods below depend on the same rule.
		return AbstractFunctionBaseComposition::differentialType();
	}

	AbstractFunctionBase::SparseJacobian VectorComposition::differentialSparsityStructure() const
	{
		return AbstractFunctionBaseComposition::differentialSparsityStructure();
	}

	Any VectorComposition::codomainBufferImpl() const
	{
		return AbstractFunctionBaseComposition::codomainBufferImpl();
	}

	bool VectorComposition::valueImpl(AnyConstRef& x, AnyRef& y) const
	{
		return AbstractFunctionBaseComposition::valueImpl(x, y);
	}

	bool VectorComposition::valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const
	{
		return AbstractFunctionBaseComposition::valueAndDifferentialDenseImpl(x, y, J);
	}

	bool VectorComposition::valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const
	{
		return AbstractFunctionBaseComposition::valueAndDifferentialSparseImpl(x, y, J);
	}

	// Entry for typed callers: x and y are wrapped in the cached views and then follow the untyped
	// path. Since `m_views` changes inside a const method, two threads must not evaluate the same
	// object at once.
	bool VectorComposition::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		AnyConstRef& xRef = m_views.input(x);
		AnyRef& yRef = m_views.output(y);
		return AbstractFunctionBaseComposition::valueImpl(xRef, yRef);
	}

	bool VectorComposition::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		AnyConstRef& xRef = m_views.input(x);
		AnyRef& yRef = m_views.output(y);
		return AbstractFunctionBaseComposition::valueAndDifferentialDenseImpl(xRef, yRef, J);
	}

	bool VectorComposition::valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		AnyConstRef& xRef = m_views.input(x);
		AnyRef& yRef = m_views.output(y);
		return AbstractFunctionBaseComposition::valueAndDifferentialSparseImpl(xRef, yRef, J);
	}

	// --- R^n -> R face

	using ScalarComposition = AbstractFunctionComposition<Eigen::VectorXd, double>;

	// As in the vector face, the dimensions are dynamic until the first function is appended; the
	// codomain dimension is then whatever the last function reports.
	ScalarComposition::AbstractFunctionComposition()
		: AbstractFunctionBase()
		, AbstractFunction(DynamicDimension, DynamicDimension)
		, AbstractFunctionBaseComposition()
	{
	}

	ScalarComposition::AbstractFunctionComposition(std::unique_ptr<AbstractFunctionBase> f)
		: AbstractFunctionComposition()
	{
		push_back(std::move(f));
	}

	ScalarComposition::AbstractFunctionComposition(AbstractFunctionComposition&& other)
		: AbstractFunctionBase(other)
		, AbstractFunction(other)
		, AbstractFunctionBaseComposition(std::move(other))
	{
	}

	ScalarComposition::~AbstractFunctionComposition() = default;

	AbstractFunctionBase::DifferentialType ScalarComposition::differentialType() const
	{
		return AbstractFunctionBaseComposition::differentialType();
	}

	AbstractFunctionBase::SparseJacobian ScalarComposition::differentialSparsityStructure() const
	{
		return AbstractFunctionBaseComposition::differentialSparsityStructure();
	}

	Any ScalarComposition::codomainBufferImpl() const
	{
		return AbstractFunctionBaseComposition::codomainBufferImpl();
	}

	bool ScalarComposition::valueImpl(AnyConstRef& x, AnyRef& y) const
	{
		return AbstractFunctionBaseComposition::valueImpl(x, y);
	}

	bool ScalarComposition::valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const
	{
		return AbstractFunctionBaseComposition::valueAndDifferentialDenseImpl(x, y, J);
	}

	bool ScalarComposition::valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const
	{
		return AbstractFunctionBaseComposition::valueAndDifferentialSparseImpl(x, y, J);
	}

	// The result goes through the scalar holder, so the last member of the chain receives a view
	// of a `double` and not of a vector of length one.
	bool ScalarComposition::valueDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y) const
	{
		AnyConstRef& xRef = m_views.input(x);
		AnyRef& yRef = m_views.output(y);
		return AbstractFunctionBaseComposition::valueImpl(xRef, yRef);
	}

	bool ScalarComposition::valueAndDifferentialDenseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, DenseJacobianRef& J) const
	{
		AnyConstRef& xRef = m_views.input(x);
		AnyRef& yRef = m_views.output(y);
		return AbstractFunctionBaseComposition::valueAndDifferentialDenseImpl(xRef, yRef, J);
	}

	bool ScalarComposition::valueAndDifferentialSparseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, SparseJacobianRef& J) const
	{
		AnyConstRef& xRef = m_views.input(x);
		AnyRef& yRef = m_views.output(y);
		return AbstractFunctionBaseComposition::valueAndDifferentialSparseImpl(xRef, yRef, J);
	}

	bool ScalarComposition::valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		// The scalar result is stored in the first element, so an empty y is refused before `y[0]`
		// is formed. In a longer y the other elements are left alone.
		if (y.size() < 1)
			return false;
		return valueAndDifferentialSparseDoubleImpl(x, y[0], J);
	}
}
