/*
 * Joins a function to its two bound vectors and forwards evaluation, sparsity and differential
 * type to that function. The rest of the class works through m_function, m_lowerBounds and
 * m_upperBounds, which point either at the object's own members or at the caller's objects, so
 * ownership matters just in construction and moving. Each public constructor that takes a function
 * ends in settle, which checks the lengths and fixes the kind. The bounds are not applied to the
 * function's values; they are reported separately.
 */
#include "MotionPlanning/Optimization/SimpleConstraints.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace
	{
		/// Bounds closer than this on every row make an equality.
		constexpr double equalityTolerance = 1e-4;

		// Runs while the base class is being initialised, so a null function is rejected before a
		// member is set or the pointer dereferenced.
		int domainOf(const AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>* f)
		{
			if (f == nullptr)
				throw std::invalid_argument("SimpleConstraints: no function");
			return f->domainDimension();
		}

		// Returns 0 for null instead of throwing because the order in which the two base arguments
		// are evaluated is unspecified; domainOf raises the error either way.
		int codomainOf(const AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>* f)
		{
			return f == nullptr ? 0 : f->codomainDimension();
		}
	}

	SimpleConstraints::SimpleConstraints(const Function& function, std::vector<double>&& lowerBounds, std::vector<double>&& upperBounds)
		: Constraints(function.domainDimension(), function.codomainDimension())
		, m_ownedLowerBounds(std::move(lowerBounds))
		, m_ownedUpperBounds(std::move(upperBounds))
		, m_upperBounds(&m_ownedUpperBounds)
		, m_lowerBounds(&m_ownedLowerBounds)
		, m_function(&function)
	{
		settle(true);
	}

	SimpleConstraints::SimpleConstraints(const Function& function, const std::vector<double>& lowerBounds, const std::vector<double>& upperBounds)
		: Constraints(function.domainDimension(), function.codomainDimension())
		, m_upperBounds(&upperBounds)
		, m_lowerBounds(&lowerBounds)
		, m_function(&function)
	{
		settle(true);
	}

	// The base reads the function through get() before the member initialiser moves it away; bases
	// are initialised first. m_function then relies on m_ownedFunction being declared before it.
	SimpleConstraints::SimpleConstraints(std::unique_ptr<Function> function, std::vector<double>&& lowerBounds, std::vector<double>&& upperBounds)
		: Constraints(domainOf(function.get()), codomainOf(function.get()))
		, m_ownedLowerBounds(std::move(lowerBounds))
		, m_ownedUpperBounds(std::move(upperBounds))
		, m_upperBounds(&m_ownedUpperBounds)
		, m_lowerBounds(&m_ownedLowerBounds)
		, m_ownedFunction(std::move(function))
		, m_function(m_ownedFunction.get())
	{
		// Without the row test, lower {1} and upper {0} come out as General here, while the other
		// constructors make them Degenerate.
		settle(false);
	}

	SimpleConstraints::SimpleConstraints(std::unique_ptr<Function> function, const std::vector<double>& lowerBounds, const std::vector<double>& upperBounds)
		: Constraints(domainOf(function.get()), codomainOf(function.get()))
		, m_upperBounds(&upperBounds)
		, m_lowerBounds(&lowerBounds)
		, m_ownedFunction(std::move(function))
		, m_function(m_ownedFunction.get())
	{
		settle(true);
	}

	// A pointer to one of the source's own vectors is redirected to the vector moved into this
	// object; a pointer to a caller's vector is copied as it is. The owned function keeps its heap
	// address, so references to it stay valid.
	SimpleConstraints::SimpleConstraints(SimpleConstraints&& other)
		: AbstractFunctionBase(other)
		, Constraints(std::move(other))
		, m_ownType(other.m_ownType)
		, m_ownedLowerBounds(std::move(other.m_ownedLowerBounds))
		, m_ownedUpperBounds(std::move(other.m_ownedUpperBounds))
		, m_upperBounds(other.m_upperBounds == &other.m_ownedUpperBounds ? &m_ownedUpperBounds : other.m_upperBounds)
		, m_lowerBounds(other.m_lowerBounds == &other.m_ownedLowerBounds ? &m_ownedLowerBounds : other.m_lowerBounds)
		, m_ownedFunction(std::move(other.m_ownedFunction))
		, m_function(m_ownedFunction ? m_ownedFunction.get() : other.m_function)
	{
		other.m_function = nullptr;
	}

	SimpleConstraints::~SimpleConstraints() = default;

	std::unique_ptr<SimpleConstraints> SimpleConstraints::moveToUniquePtr() &&
	{
		return std::make_unique<SimpleConstraints>(std::move(*this));
	}

	void SimpleConstraints::settle(bool rowTest)
	{
		const std::size_t lowerCount = m_lowerBounds->size();
		const std::size_t upperCount = m_upperBounds->size();
		const int rows = m_function->codomainDimension();
		// A dynamic codomain asks just for equal lengths. A negative row count is caught before
		// the cast, which would turn it into a huge unsigned number.
		if (lowerCount != upperCount || (rows != DynamicDimension && (rows < 0 || lowerCount != static_cast<std::size_t>(rows))))
			throw std::invalid_argument("SimpleConstraints: " + std::to_string(lowerCount) + " lower and " + std::to_string(upperCount)
				+ " upper bounds for a function of " + std::to_string(rows) + " rows");

		double largestDifference = 0.0;
		// A NaN difference, as from two infinite bounds of the same sign, leaves the maximum
		// unchanged because std::max keeps its first argument when the comparison fails.
		for (std::size_t i = 0; i < lowerCount; ++i)
			largestDifference = std::max(largestDifference, std::abs((*m_lowerBounds)[i] - (*m_upperBounds)[i]));
		// Empty bounds end here as Equality, with a difference of 0, and so does a single row with
		// bounds 1 and 1.00005.
		if (largestDifference < equalityTolerance)
		{
			m_ownType = Type::Equality;
			return;
		}
		m_ownType = Type::General;
		if (!rowTest)
			return;
		// One closed row is enough: lower {0, 0} and upper {1, 0} differ by 1, so they are no
		// equality, but row 1 makes them Degenerate. The negated comparison also catches NaN.
		for (std::size_t i = 0; i < lowerCount; ++i)
			if (!((*m_upperBounds)[i] > (*m_lowerBounds)[i]))
			{
				m_ownType = Type::Degenerate;
				return;
			}
	}

	bool SimpleConstraints::upperBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const
	{
		// The constructors matched the bounds' length with a fixed codomain dimension.
		if (static_cast<std::size_t>(out.size()) != m_upperBounds->size())
			return false;
		out = Eigen::Map<const Eigen::VectorXd>(m_upperBounds->data(), out.size());
		return true;
	}

	bool SimpleConstraints::lowerBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const
	{
		// Compares with the vector's present length, so the map below cannot read past its end.
		if (static_cast<std::size_t>(out.size()) != m_lowerBounds->size())
			return false;
		out = Eigen::Map<const Eigen::VectorXd>(m_lowerBounds->data(), out.size());
		return true;
	}

	AbstractFunctionBase::SparseJacobian SimpleConstraints::differentialSparsityStructure() const
	{
		return m_function->differentialSparsityStructure();
	}

	AbstractFunctionBase::DifferentialType SimpleConstraints::differentialType() const
	{
		return m_function->differentialType();
	}

	bool SimpleConstraints::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		// y receives the function's raw values, with no bound subtracted.
		return m_function->value(x, y);
	}

	bool SimpleConstraints::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		return m_function->valueAndDifferential(x, y, J);
	}

	bool SimpleConstraints::valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		// The type of J selects the function's sparse overload; the dense method above makes the
		// same call with a dense J.
		return m_function->valueAndDifferential(x, y, J);
	}
}
